// Prints, as JSON, what the shell answers for one address of its own scheme (status, type,
// policy header and body with a fresh nonce), from the pages the executable carries: tests in
// a browser serve exactly that, so a page and its policy cannot drift apart unseen.
//   corvane_serve_embedded corvane://localhost/splash.html
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/random.hpp"
#include "shell/common/embedded_assets.hpp"
#include "shell/common/embedded_serving.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvane_serve_embedded <corvane://localhost/page>\n";
    return 2;
  }
  const auto response = corvane::shell::serve_embedded_page(argv[1], corvane::assets::find_asset,
                                                            corvane::assets::splash_script_hash,
                                                            corvane::platform::secure_random_bytes);
  std::cout << nlohmann::json{{"status", response.status},
                              {"contentType", response.content_type},
                              {"policy", response.content_security_policy},
                              {"body", response.body}}
                   .dump();
  return 0;
}
