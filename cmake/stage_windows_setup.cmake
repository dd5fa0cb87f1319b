# Gathers what the Windows setup program carries, in the layout the shell expects, and writes
# the server's manifest with the digest of the file that is shipped.
#   cmake -DSTAGE=<folder> -DSHELL=<corvane.exe> -DLOADER=<dll> -DSERVER=<server.exe>
#         -DICON=<icon.ico> -DVERSION=<version> -P stage_windows_setup.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/binaries)
file(COPY_FILE ${SHELL} ${STAGE}/corvane.exe)
file(COPY_FILE ${LOADER} ${STAGE}/WebView2Loader.dll)
file(COPY_FILE ${ICON} ${STAGE}/corvane.ico)
get_filename_component(server_name ${SERVER} NAME)
file(COPY_FILE ${SERVER} ${STAGE}/binaries/${server_name})
file(SHA256 ${STAGE}/binaries/${server_name} digest)
file(WRITE ${STAGE}/backend.manifest.json "{\n  \"sha256\": \"${digest}\",\n  \"version\": \"${VERSION}\"\n}\n")
