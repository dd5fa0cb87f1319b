# The WebView2 SDK from NuGet (package Microsoft.Web.WebView2, BSD-style licence, its loader
# redistributable): restored with `dotnet restore` of a project file kept for that purpose,
# into the build tree, at configure time. Defines corvane_webview2_sdk (its headers) and
# CORVANE_WEBVIEW2_LOADER (the x64 WebView2Loader.dll shipped beside corvane.exe).
set(CORVANE_WEBVIEW2_VERSION 1.0.3719.77 CACHE STRING "The Microsoft.Web.WebView2 package version")
find_program(CORVANE_DOTNET dotnet NO_CMAKE_FIND_ROOT_PATH)

set(sdk_root ${PROJECT_BINARY_DIR}/webview2-sdk)
set(package_dir ${sdk_root}/packages/microsoft.web.webview2/${CORVANE_WEBVIEW2_VERSION}/build/native)
if(NOT EXISTS ${package_dir}/include/WebView2.h)
  configure_file(${PROJECT_SOURCE_DIR}/src/shell/webview2/sdk/webview2-sdk.csproj
                 ${sdk_root}/project/webview2-sdk.csproj @ONLY)
  execute_process(
    COMMAND ${CORVANE_DOTNET} restore ${sdk_root}/project/webview2-sdk.csproj
            --packages ${sdk_root}/packages --nologo --verbosity quiet
    RESULT_VARIABLE restored
    OUTPUT_VARIABLE restore_output
    ERROR_VARIABLE restore_output)
  if(NOT restored EQUAL 0 OR NOT EXISTS ${package_dir}/include/WebView2.h)
    message(FATAL_ERROR "The WebView2 SDK (Microsoft.Web.WebView2 ${CORVANE_WEBVIEW2_VERSION}) "
                        "could not be restored from NuGet:\n${restore_output}")
  endif()
endif()

# MinGW-w64 spells the header WebView2.h includes in lower case.
file(WRITE ${sdk_root}/shim/EventToken.h "#include <eventtoken.h>\n")
add_library(corvane_webview2_sdk INTERFACE)
target_include_directories(corvane_webview2_sdk SYSTEM INTERFACE ${package_dir}/include ${sdk_root}/shim)
set(CORVANE_WEBVIEW2_LOADER ${package_dir}/x64/WebView2Loader.dll CACHE INTERNAL "the WebView2 loader")
