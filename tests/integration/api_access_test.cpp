// The commands that call the analysis server's API, against hand-made HTTP peers on loopback:
// the requests' bytes, the answers' reading, redirects, refusals, bounds, proxies. The same
// cases run on Linux (libcurl) and, under Wine, on Windows (WinHTTP).
#include "commands/api_access.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/command_handler.hpp"
#include "platform/registry.hpp"
#include "support/raw_http_server.hpp"
#include "support/test_support.hpp"
#include "support/wait_for.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Connection;
using testing::LogCapture;
using testing::RawHttpServer;

// Drives handle_command through the ApiAccess fixture and then checks both what the loopback peer
// recorded and what the command returned. The fixture's own server answers every request with
// answer_status and answer_body, which it reads at the moment each request arrives, so a test that
// changes them between calls changes only later answers. Tests that need other behaviour build
// their own RawHttpServer and point context.api_base_url at it. Results are std::expected values:
// a boolean or JSON on success, or an error string that usually begins with the requested URL.
Json parse(const char* text) {
  return Json::parse(text);
}

class ApiAccess : public ::testing::Test {
 protected:
  testing::TempDir user;
  // Reads user's path, so user must stay declared above this member; the variable points at the
  // temporary directory.
  testing::EnvVar local{"LOCALAPPDATA", user.path().string()};
  platform::MemoryRegistry registry;
  // Read by the server's handler on each request, not copied when the server is built.
  std::string answer_body = "{}";
  int answer_status = 200;
  // Ignores the request text and answers every request the same way; the server records the
  // requests for later inspection.
  RawHttpServer server{[this](const std::string&, Connection c) {
    RawHttpServer::send_all(c, RawHttpServer::answer(answer_status, answer_body));
  }};
  // Runs as an immediately invoked lambda during member initialisation, which needs registry and
  // server to be declared above it.
  CommandContext context = [this] {
    CommandContext c;
    c.security_token = "tok-XYZ_09";
    c.backend = std::make_shared<BackendProcess>();
    // The registry plus a path supplier that returns an empty optional.
    c.config_places = {&registry, [] { return std::optional<fs::path>(); }};
    c.api_base_url = server.url();
    // The servers of these tests run inside the test process, not as the started server.
    c.verify_server_identity = false;
    return c;
  }();

  // Uses the fixture's context as it stands at call time, so tests may edit context between calls.
  std::expected<Json, std::string> call(std::string_view name, const Json& args) {
    return handle_command(name, args, context);
  }
  // The Host value sent to the fixture's server, used in the exact byte comparisons below.
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
};

TEST_F(ApiAccess, RequestsCarryTheTokenThenTheContentTypeAndCompactBodies) {
  answer_body = R"({"authorized":true})";
  // The command's clientId argument appears as client_id in the body, and the members keep the
  // order clientId, authorized, remember.
  EXPECT_EQ(call("resolve_authorization",
                 {{"clientId", "abc"}, {"authorized", true}, {"remember", false}})
                .value(),
            true);
  answer_body = R"({"success":true})";
  // An empty mode is still sent as "mode":"", not left out.
  EXPECT_EQ(call("set_api_access_mode", {{"mode", ""}}).value(), true);
  // The slash is percent-encoded to a%2Fb, so it stays inside one path segment; the plain id below
  // passes unchanged.
  EXPECT_EQ(call("revoke_api_client", {{"clientId", "a/b"}}).value(), true);
  EXPECT_EQ(call("revoke_api_client", {{"clientId", "Az-09_x"}}).value(), true);
  EXPECT_EQ(call("get_pending_authorizations", Json::object()).value(),
            parse(R"({"success":true})"));
  EXPECT_TRUE(call("get_api_access_config", Json::object()).has_value());

  const auto requests = server.requests();
  // One request per call, recorded in call order, which the essentials table below follows.
  ASSERT_EQ(requests.size(), 6u);
  // What every client sends: the request line, the token, the type and the compact body.
  const std::pair<const char*, const char*> essentials[] = {
      {"POST /api/local/authorize-client HTTP/1.1\r\n",
       "{\"client_id\":\"abc\",\"authorized\":true,\"remember\":false}"},
      {"POST /api/local/api-access-config HTTP/1.1\r\n", "{\"mode\":\"\"}"},
      {"DELETE /api/local/authorized-client/a%2Fb HTTP/1.1\r\n", ""},
      {"DELETE /api/local/authorized-client/Az-09_x HTTP/1.1\r\n", ""},
      {"GET /api/local/pending-authorizations HTTP/1.1\r\n", ""},
      {"GET /api/local/api-access-config HTTP/1.1\r\n", ""},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& [line, body] = essentials[i];
    EXPECT_TRUE(requests[i].starts_with(line)) << requests[i];
    EXPECT_NE(requests[i].find("\r\nX-Corvane-Token: tok-XYZ_09\r\n"), std::string::npos);
    EXPECT_TRUE(requests[i].ends_with(std::string("\r\n\r\n") + body)) << requests[i];
    // Content-Type must appear exactly when the method is POST, so DELETE and GET carry no type
    // header.
    EXPECT_EQ(requests[i].find("Content-Type: application/json") != std::string::npos,
              requests[i].starts_with("POST"))
        << requests[i];
  }
#ifndef _WIN32
  // libcurl's exact bytes: the token, then the type, in this order.
  const std::string post_headers =
      "Host: " + host() +
      "\r\nAccept: */*\r\nX-Corvane-Token: tok-XYZ_09\r\nContent-Type: application/json\r\n";
  // Content-Length is the compact body's length: the authorize body is 54 characters, and
  // {"mode":""} below is 11.
  EXPECT_EQ(requests[0],
            "POST /api/local/authorize-client HTTP/1.1\r\n" + post_headers +
                "Content-Length: "
                "54\r\n\r\n{\"client_id\":\"abc\",\"authorized\":true,\"remember\":false}");
  EXPECT_EQ(requests[1], "POST /api/local/api-access-config HTTP/1.1\r\n" + post_headers +
                             "Content-Length: 11\r\n\r\n{\"mode\":\"\"}");
  // DELETE and GET requests have no Content-Type and no Content-Length, so the header block ends
  // right after the token.
  const std::string get_headers =
      "Host: " + host() + "\r\nAccept: */*\r\nX-Corvane-Token: tok-XYZ_09\r\n\r\n";
  EXPECT_EQ(requests[2], "DELETE /api/local/authorized-client/a%2Fb HTTP/1.1\r\n" + get_headers);
  EXPECT_EQ(requests[3], "DELETE /api/local/authorized-client/Az-09_x HTTP/1.1\r\n" + get_headers);
  EXPECT_EQ(requests[4], "GET /api/local/pending-authorizations HTTP/1.1\r\n" + get_headers);
  EXPECT_EQ(requests[5], "GET /api/local/api-access-config HTTP/1.1\r\n" + get_headers);
#endif
}

TEST_F(ApiAccess, BooleanResultsComeOnlyFromTheRightMember) {
  struct Case {
    const char* command;
    const char* answer;
    bool result;
  };
  // A command yields true only when the answer is an object whose member (authorized for
  // resolve_authorization, success otherwise) is the JSON boolean true. Strings, numbers, arrays
  // and other members give false, not an error.
  const Case cases[] = {
      {"resolve_authorization", R"({"authorized":true})", true},
      {"resolve_authorization", R"({"success":true})", false},
      {"resolve_authorization", R"({"authorized":"true"})", false},
      {"resolve_authorization", R"([{"authorized":true}])", false},
      {"set_api_access_mode", R"({"success":true,"mode":"open"})", true},
      {"set_api_access_mode", R"([true])", false},
      {"set_api_access_mode", R"({"success":1})", false},
      {"revoke_api_client", R"({"success":false})", false},
      {"revoke_api_client", R"("success")", false},
  };
  // One argument object serves all three commands; each command uses only the members it needs.
  const Json arguments = {
      {"clientId", "c"}, {"authorized", true}, {"remember", true}, {"mode", "m"}};
  for (const auto& c : cases) {
    answer_body = c.answer;
    EXPECT_EQ(call(c.command, arguments).value(), c.result) << c.command << " " << c.answer;
  }
}

TEST_F(ApiAccess, JsonAnswersPassThroughInTheServersOrder) {
  answer_body = R"([{"z":1,"a":{"y":2,"b":3}},{"m":null}])";
  // Comparing the dump with the raw text checks that member order (z before a, y before b) and
  // compact form survive unchanged.
  EXPECT_EQ(call("get_pending_authorizations", Json::object()).value().dump(), answer_body);
  // The lone byte 0xE9 is not valid UTF-8, and it comes back as the replacement character U+FFFD
  // rather than as an error.
  answer_body = "\"caf\xE9\"";
  EXPECT_EQ(call("get_api_access_config", Json::object()).value(), "caf\xEF\xBF\xBD");
}

TEST_F(ApiAccess, FailuresAreWordedFromTheRequest) {
  const std::string config_url = server.url() + "/api/local/api-access-config";
  // A non-success status fails with the full URL and the code, without reading the body.
  answer_status = 401;
  EXPECT_EQ(call("get_api_access_config", Json::object()).error(),
            config_url + ": status code 401");
  // An empty 204 answer is not success: parsing the empty body fails, and the error carries the
  // parser's message and position.
  answer_status = 204;
  answer_body = "";
  const auto empty = call("get_api_access_config", Json::object());
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().find("unexpected end of input"), std::string::npos) << empty.error();
  EXPECT_NE(empty.error().find(" at line 1 column "), std::string::npos) << empty.error();
  answer_status = 200;
  answer_body = "{\"a\":\n tru}";
  EXPECT_TRUE(
      call("get_api_access_config", Json::object()).error().ends_with("at line 2 column 5"));
}

TEST_F(ApiAccess, RedirectsAreFollowedAndNamedInErrors) {
  // Redirects only the config request; the follow-up request to /elsewhere gets 403.
  RawHttpServer moving([](const std::string& request, Connection c) {
    if (request.starts_with("GET /api/local/api-access-config "))
      RawHttpServer::send_all(c, RawHttpServer::answer(302, "", "Location: /elsewhere\r\n"));
    else
      RawHttpServer::send_all(c, RawHttpServer::answer(403, "{}"));
  });
  context.api_base_url = moving.url();
  // The error names the final URL first and then, in parentheses, the URL that was first
  // requested.
  EXPECT_EQ(call("get_api_access_config", Json::object()).error(),
            moving.url() + "/elsewhere: status code 403 (redirected from " + moving.url() +
                "/api/local/api-access-config)");
  EXPECT_NE(moving.requests().back().find("X-Corvane-Token: tok-XYZ_09"), std::string::npos)
      << "the same-origin redirect keeps the token";
}

// A redirect to another origin (here another loopback address) must not take the token along.
TEST_F(ApiAccess, RedirectsElsewhereFailAndNeverCarryTheToken) {
  // A different loopback address, so it counts as another origin even though it is on the same
  // machine.
  RawHttpServer elsewhere(
      [](const std::string&, Connection c) {
        RawHttpServer::send_all(c, RawHttpServer::answer(200, "{}"));
      },
      "127.0.0.2");
  for (const std::string& target :
       {elsewhere.url() + "/steal", "//" + elsewhere.url().substr(7) + "/x"}) {
    // A fresh redirecting peer for each target; it captures target by reference, and target
    // outlives it within the iteration.
    RawHttpServer moving([&](const std::string&, Connection c) {
      RawHttpServer::send_all(c, RawHttpServer::answer(302, "", "Location: " + target + "\r\n"));
    });
    context.api_base_url = moving.url();
    const auto result = call("get_api_access_config", Json::object());
    ASSERT_FALSE(result.has_value()) << target;
    // Even the scheme-relative target is named in its resolved absolute form.
    EXPECT_EQ(result.error(), moving.url() +
                                  "/api/local/api-access-config: Redirect Refused: the "
                                  "answer redirected to " +
                                  elsewhere.url() + (target.ends_with("/x") ? "/x" : "/steal") +
                                  ", outside " + moving.url() + "; nothing was sent there");
  }
  // Streams the first request only if one arrived, which is the case where the check has already
  // failed.
  EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().front();
}

TEST_F(ApiAccess, RefusedConnectionStartsWithTheUrl) {
  testing::ReservedPort closed;
  context.api_base_url = closed.url();
  const auto result = call("get_pending_authorizations", Json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(closed.url() +
                                         "/api/local/pending-authorizations: Connection Failed: "))
      << result.error();
#ifdef _WIN32
  // 12029 is WinHTTP's cannot-connect code, and 111 is ECONNREFUSED on Linux.
  EXPECT_TRUE(result.error().ends_with("(os error 12029)")) << result.error();
#else
  EXPECT_TRUE(result.error().ends_with("Connection refused (os error 111)")) << result.error();
#endif
}

// Loopback traffic never goes through a proxy, whatever the environment names.
TEST_F(ApiAccess, NoProxyIsUsedWhateverTheEnvironmentSays) {
  // Answers with a body that differs from the fixture server's, so a proxied request would show in
  // the result.
  RawHttpServer proxy([](const std::string&, Connection c) {
    RawHttpServer::send_all(c, RawHttpServer::answer(200, R"({"from":"proxy"})"));
  });
  // The lower-case, upper-case and catch-all proxy variables are all set for the length of the
  // test.
  testing::EnvVar lower("http_proxy", proxy.url());
  testing::EnvVar upper("HTTP_PROXY", proxy.url());
  testing::EnvVar all("ALL_PROXY", proxy.url());
  answer_body = R"({"from":"server"})";
  EXPECT_EQ(call("get_api_access_config", Json::object()).value(), parse(R"({"from":"server"})"));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();
}

TEST_F(ApiAccess, BodiesOverTenMebibytesAreRefused) {
  RawHttpServer big([](const std::string&, Connection c) {
    // One byte over 10 MiB; Content-Length announces the full size before the body is sent.
    const size_t size = 10 * 1024 * 1024 + 1;
    RawHttpServer::send_all(
        c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    RawHttpServer::send_all(c, std::string(size, ' '));
  });
  context.api_base_url = big.url();
  EXPECT_EQ(call("get_pending_authorizations", Json::object()).error(),
            "response too big for into_string");
}

TEST_F(ApiAccess, TheTokenGoesOnlyToTheServerThisRunStarted) {
  // Another program holds the port (here: this test process), and no server of ours runs.
  context.verify_server_identity = true;
  const auto result = call("get_api_access_config", Json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            server.url() + "/api/local/api-access-config: Untrusted Server: the program on port " +
                std::to_string(server.port()) +
                " is not the analysis server started by Corvane; the token was not sent");
  // Nothing reached the server, so the token never left the process.
  EXPECT_TRUE(server.requests().empty());
  // Nothing listening at all: the usual connection failure.
  testing::ReservedPort closed;
  context.api_base_url = closed.url();
  EXPECT_NE(call("get_api_access_config", Json::object()).error().find(": Connection Failed: "),
            std::string::npos);
}

// Peers that misbehave: every failure is bounded and worded from the request.
TEST_F(ApiAccess, HostilePeersFailBoundedWithTheirTexts) {
  struct Case {
    std::string name;
    std::function<void(Connection)> answer;
    std::string expected_start;
  };
  // The silent peer holds the connection until the test lets it go, far beyond the call's
  // bound: only the call's own time-out can end the call.
  std::atomic<bool> release = false;
  const Case cases[] = {
      {"never answers",
       [&](int) {
         while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
       },
       "/api/local/pending-authorizations: Network Error: "},
      {"malformed status line",
       [](Connection c) { RawHttpServer::send_all(c, "NOT-HTTP garbage\r\n\r\n"); },
       "/api/local/pending-authorizations: "},
      {"closes mid-body",
       [](Connection c) {
         // Announces 100 bytes but sends only the 5 bytes of {"a":, which leaves 95 missing.
         RawHttpServer::send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":");
       },
       "transfer closed with 95 bytes remaining to read"},
      {"endless body",
       [](Connection c) {
         RawHttpServer::send_all(c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         // A hex size of 100000 is 1 MiB per chunk, so twelve chunks reach 12 MiB, past the bound.
         // No closing zero-size chunk is ever sent.
         const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
         for (int i = 0; i < 12; ++i) RawHttpServer::send_all(c, chunk);
       },
       "response too big for into_string"},
  };
  for (const auto& c : cases) {
    // Reset for each case, since the previous case set it to true.
    release = false;
    RawHttpServer peer([&](const std::string&, Connection connection) { c.answer(connection); });
    context.api_base_url = peer.url();
    // Short enough for the silent peer, long enough for 10 MiB under a sanitizer.
    const auto bound = std::chrono::milliseconds(c.name == "never answers" ? 300 : 20000);
    context.api_total_timeout = bound;
    const auto started = std::chrono::steady_clock::now();
    const auto result = call("get_pending_authorizations", Json::object());
    const auto took = std::chrono::steady_clock::now() - started;
    // Set after the call so the silent handler can return and the peer can shut down at the end of
    // the iteration.
    release = true;
    ASSERT_FALSE(result.has_value()) << c.name;
    // An expectation that starts with "/" is relative to this peer's URL; any other is matched
    // from the start of the error.
    if (c.expected_start.starts_with("/"))
      EXPECT_TRUE(result.error().starts_with(peer.url() + c.expected_start))
          << c.name << ": " << result.error();
    else
      EXPECT_TRUE(result.error().starts_with(c.expected_start)) << c.name << ": " << result.error();
    // Generous, so a loaded machine does not fail it; an ignored time-out would take 30 s.
    if (c.name == "never answers") {
      // Ending at or after the bound shows that the time-out, and not some other failure, ended
      // the call.
      EXPECT_GE(took, bound) << "ended before its time-out: not the bound at work";
      EXPECT_LT(took, bound + std::chrono::seconds(5)) << "the time-out was not applied";
    }
  }
}

TEST_F(ApiAccess, CommandsPrintNothing) {
  // Collects log output for the whole test, so both the successful call and the failed call must
  // write nothing.
  LogCapture log;
  EXPECT_TRUE(call("get_pending_authorizations", Json::object()).has_value());
  testing::ReservedPort closed;
  context.api_base_url = closed.url();
  EXPECT_FALSE(call("revoke_api_client", {{"clientId", "x"}}).has_value());
  EXPECT_TRUE(log.all().empty());
}

}  // namespace
}  // namespace corvane
