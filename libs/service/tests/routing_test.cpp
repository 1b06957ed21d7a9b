/*
 * Tests route_request, which takes a parsed ServiceRequest with the service config and a library
 * holder and returns the ServiceResponse to write. The fixture builds the config for the service
 * port and a ServiceLibrary whose opener always fails, and Route assembles a request with an empty
 * query. The cases fix the order of checks: the Host header before the Origin, the POST content
 * type before the path, the path before the body, and the body before the library. They also fix
 * the headers each kind of answer carries.
 */
#include "vesk/service/routing.hpp"

#include "service_test_support.hpp"

namespace vesk::service {
namespace {

// The access checks need no library: the opener here always fails, so a
// request that reaches the library answers 503.
class RoutingTest : public ::testing::Test {
 protected:
  RoutingTest()
      : library_([] { return Result<cite::Library>(CiteError::message("no library here")); }) {
    config_ = service_config(kServicePort);
  }

  ServiceResponse Route(std::string method, std::string path,
                        std::map<std::string, std::string> headers, std::string body = "") {
    ServiceRequest request{
        std::move(method), std::move(path), {}, std::move(headers), std::move(body)};
    return route_request(config_, library_, request);
  }
  // Reads the error field of a JSON body, or gives ? when the body is not JSON or has no such
  // field, so a wrong shape fails the comparison visibly.
  static std::string Error(const ServiceResponse& response) {
    auto json = read_json(response.body);
    return json && json->contains("error") ? json->at("error").get<std::string>() : "?";
  }
  // Only the names, in order, so tests can check which headers are present without their values.
  static std::vector<std::string> HeaderNames(const ServiceResponse& response) {
    std::vector<std::string> names;
    for (const auto& header : response.headers) names.push_back(header.first);
    return names;
  }

  ServiceConfig config_;
  ServiceLibrary library_;
};

// A Host value that passes the loopback check, used where the host is not what a test looks at.
const std::map<std::string, std::string> kHost = {{"host", "127.0.0.1:23129"}};

TEST_F(RoutingTest, HostMustNameLoopbackExactly) {
  struct Case {
    std::optional<std::string> host;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:23129", true},
                                         {"127.0.0.1", true},
                                         {"localhost", true},
                                         {"localhost:8080", true},
                                         {"[::1]:23129", true},
                                         {"[::1]", false},  // its part before the last ":" is "[:"
                                         {"LOCALHOST:23129", false},
                                         {"127.0.0.2:23129", false},
                                         {"evil.example:23129", false},
                                         {"", false},
                                         {std::nullopt, false}}) {
    std::map<std::string, std::string> headers;
    if (c.host) headers["host"] = *c.host;
    ServiceResponse response = Route("GET", "/v1/styles", headers);
    if (c.passes) {
      EXPECT_EQ(response.status, 200) << c.host.value_or("(none)");
    } else {
      EXPECT_EQ(response.status, 403) << c.host.value_or("(none)");
      EXPECT_EQ(Error(response), kNotLoopbackHost);
      EXPECT_EQ(HeaderNames(response), std::vector<std::string>{"Content-Type"});
    }
  }
}

// The Origin must equal an allowed entry exactly. A different scheme, different case, a trailing
// slash or an empty value is refused, and the refusal carries no cross-origin headers.
TEST_F(RoutingTest, OriginMustBeAllowedByteForByte) {
  for (const std::string origin : {"https://evil.example", "", "https://localhost:3000/",
                                   "HTTPS://localhost:3000", "http://localhost:3000"}) {
    ServiceResponse response =
        Route("GET", "/v1/styles", {{"host", "localhost"}, {"origin", origin}});
    EXPECT_EQ(response.status, 403) << origin;
    EXPECT_EQ(Error(response), kOriginRefused);
    EXPECT_EQ(HeaderNames(response), std::vector<std::string>{"Content-Type"}) << origin;
  }
  // The host check comes first, and its refusal carries no cross-origin headers either.
  ServiceResponse wrong_host =
      Route("GET", "/v1/styles", {{"host", "x"}, {"origin", "https://localhost:3000"}});
  EXPECT_EQ(Error(wrong_host), kNotLoopbackHost);
  EXPECT_EQ(HeaderNames(wrong_host), std::vector<std::string>{"Content-Type"});
}

// A preflight OPTIONS to any path answers 204 with exactly these five headers and no body. Every
// other answer puts its Content-Type first and then the same five, whether it is a 200, a 404, the
// 503 of the failing opener or the 415 of a POST without JSON.
TEST_F(RoutingTest, AllowedOriginGetsTheFiveHeadersOnEveryAnswer) {
  const std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", "https://localhost:3000"},
      {"Vary", "Origin"},
      {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Access-Control-Allow-Private-Network", "true"}};
  auto with_type = cors;
  with_type.insert(with_type.begin(), {"Content-Type", "application/json; charset=utf-8"});
  const std::map<std::string, std::string> page = {{"host", "127.0.0.1:23129"},
                                                   {"origin", "https://localhost:3000"}};

  ServiceResponse preflight = Route("OPTIONS", "/anything", page);
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers, cors);
  EXPECT_EQ(preflight.body, "");

  EXPECT_EQ(Route("GET", "/v1/styles", page).headers, with_type);
  EXPECT_EQ(Route("GET", "/nothing", page).headers, with_type);
  EXPECT_EQ(Route("GET", "/v1/status", page).headers, with_type);  // 503
  EXPECT_EQ(Route("POST", "/v1/items", page).headers, with_type);  // 415

  // The build's first origin passes too; both are in the list in order.
  EXPECT_EQ(config_.allowed_origins.back(), "https://localhost:3000");
  ServiceResponse first =
      Route("OPTIONS", "/", {{"host", "localhost"}, {"origin", config_.allowed_origins.front()}});
  EXPECT_EQ(first.status, 204);
}

// With no Origin header a preflight still answers 204, but its header list is empty.
TEST_F(RoutingTest, WithoutOriginNoCrossOriginHeaders) {
  EXPECT_EQ(HeaderNames(Route("GET", "/v1/styles", kHost)),
            std::vector<std::string>{"Content-Type"});
  ServiceResponse preflight = Route("OPTIONS", "/v1/items", kHost);
  EXPECT_EQ(preflight.status, 204);
  EXPECT_TRUE(preflight.headers.empty());
}

// The content type must begin with the 16 bytes application/json, compared without regard to case,
// so application/jso fails and application/json-seq passes. A failing type answers 415 even on an
// unknown path. Once the type passes, an unknown or GET-only path gives 404, and a known path
// reads the empty body and refuses it with 400.
TEST_F(RoutingTest, PostNeedsJsonBeforeItsPathIsLookedUp) {
  struct Case {
    std::optional<std::string> type;
    std::string path;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "/v1/items", 415},
           {"text/plain", "/v1/items", 415},
           {"application/jso", "/v1/items", 415},
           {"text/plain", "/unknown", 415},
           {"Application/JSON; charset=UTF-8", "/v1/items",
            400},                                       // read, then the empty body refused
           {"application/json-seq", "/v1/items", 400},  // begins with the 16 bytes
           {"application/json", "/unknown", 404},
           {"application/json", "/v1/status", 404},
       }) {
    auto headers = kHost;
    if (c.type) headers["content-type"] = *c.type;
    ServiceResponse response = Route("POST", c.path, headers);
    EXPECT_EQ(response.status, c.status) << c.type.value_or("(none)") << " " << c.path;
    if (c.status == 415) {
      EXPECT_EQ(Error(response), kNotJson);
    }
  }
}

// Method and path are compared byte for byte, with no normalising. Lower-case get, HEAD, a
// trailing slash, an upper-case V1 or a literal ? left in the path all give the same 404 body.
TEST_F(RoutingTest, MethodAndPathMustMatchExactly) {
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"get", "/v1/status"},
                                                        {"HEAD", "/v1/status"},
                                                        {"HEAD", "/nothing"},
                                                        {"GET", "/v1/add"},
                                                        {"GET", "/v1/items"},
                                                        {"GET", "/v1/styles/"},
                                                        {"GET", "/V1/styles"},
                                                        {"GET", "/v1/styles?x"},
                                                        {"PUT", "/v1/styles"},
                                                        {"DELETE", "/"}}) {
    ServiceResponse response = Route(method, path, kHost);
    EXPECT_EQ(response.status, 404) << method << " " << path;
    EXPECT_EQ(response.body, "{\"error\":\"No such request.\"}");
  }
}

// The opener's own message is appended to the 503 text. Status, works and a valid items POST all
// need the library.
TEST_F(RoutingTest, LibraryThatCannotBeOpenedIsUnavailable) {
  ServiceResponse status = Route("GET", "/v1/status", kHost);
  EXPECT_EQ(status.status, 503);
  EXPECT_EQ(Error(status), "The VeskCite library cannot be opened: no library here");
  EXPECT_EQ(Route("GET", "/v1/works", kHost).status, 503);
  auto json = kHost;
  json["content-type"] = "application/json";
  EXPECT_EQ(Route("POST", "/v1/items", json, R"({"ids":[]})").status, 503);
  // Styles need no library.
  EXPECT_EQ(Route("GET", "/v1/styles", kHost).status, 200);
}

// Each body fails to read: it is empty, lacks ids, has a wrong type, has trailing text, or nests
// 128 levels. Each is answered 400 rather than the 503 that reaching the opener would give.
TEST_F(RoutingTest, BadBodyIsRefusedBeforeTheLibraryIsOpened) {
  auto json = kHost;
  json["content-type"] = "application/json";
  for (const std::string& body :
       std::vector<std::string>{"", "{}", R"({"ids": [7]})", R"({"ids": []} x)",
                                std::string(128, '[') + std::string(128, ']')}) {
    ServiceResponse response = Route("POST", "/v1/items", json, body);
    EXPECT_EQ(response.status, 400) << body;
    EXPECT_TRUE(Error(response).starts_with("The request could not be read: ")) << Error(response);
  }
}

}  // namespace
}  // namespace vesk::service
