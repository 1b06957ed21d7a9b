#include "vesk/service/routing.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "vesk/service/add.hpp"
#include "vesk/service/items.hpp"
#include "vesk/service/render.hpp"
#include "vesk/service/standing.hpp"
#include "vesk/service/status.hpp"
#include "vesk/service/works_search.hpp"

namespace vesk::service {
namespace {

using Handler = std::function<Handled(ServiceLibrary&, const ServiceRequest&)>;

struct Route {
  std::string_view method;
  std::string_view path;
  Handler handler;
  // The largest body read for it: what its largest real request needs, a
  // document of 2,000 citations whose works carry their records, with room.
  std::uint64_t max_body = kSmallBodyLimit;
};

// A document's records: 2,000 works of at most a few KiB each.
constexpr std::uint64_t kRecordsBodyLimit = 8 * 1024 * 1024;
// 2,000 ids, item URIs included.
constexpr std::uint64_t kIdsBodyLimit = 1024 * 1024;

const std::vector<Route>& routes() {
  static const std::vector<Route> table = {
      {"GET", "/v1/status",
       [](ServiceLibrary& library, const ServiceRequest&) { return handle_status(library); }},
      {"GET", "/v1/styles",
       [](ServiceLibrary&, const ServiceRequest&) { return Handled(handle_styles()); }},
      {"GET", "/v1/works",
       [](ServiceLibrary& library, const ServiceRequest& request) {
         return handle_works(library, request.query);
       }},
      {"POST", "/v1/items",
       [](ServiceLibrary& library, const ServiceRequest& request) {
         return handle_items(library, request.body);
       },
       kIdsBodyLimit},
      {"POST", "/v1/render",
       [](ServiceLibrary& library, const ServiceRequest& request) {
         return handle_render(library, request.body);
       },
       kRecordsBodyLimit},
      {"POST", "/v1/standing",
       [](ServiceLibrary& library, const ServiceRequest& request) {
         return handle_standing(library, request.body);
       },
       kRecordsBodyLimit},
      {"POST", "/v1/add",
       [](ServiceLibrary& library, const ServiceRequest& request) {
         return handle_add(library, request.body);
       },
       kRecordsBodyLimit},
  };
  return table;
}

const std::string* header(const ServiceRequest& request, const std::string& name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? nullptr : &found->second;
}

// The host part is what comes before the last ":", compared exactly; the port
// is not looked at. So "[::1]" alone, whose part is "[:", is refused.
bool addressed_to_loopback(const ServiceRequest& request) {
  const std::string* host = header(request, "host");
  if (!host) return false;
  const std::string_view value = *host;
  const std::string_view part = value.substr(0, value.rfind(':'));
  return part == "127.0.0.1" || part == "localhost" || part == "[::1]";
}

// "application/json" in any letter case, with anything after it.
bool is_json_content(const ServiceRequest& request) {
  const std::string* type = header(request, "content-type");
  if (!type || type->size() < 16) return false;
  std::string head = type->substr(0, 16);
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return head == "application/json";
}

const Route* find_route(const ServiceRequest& request) {
  for (const Route& route : routes()) {
    if (route.method == request.method && route.path == request.path) return &route;
  }
  return nullptr;
}

// The refusals of the access checks, in their order; nothing when they pass.
std::optional<ServiceResponse> access_refusal(const ServiceConfig& config,
                                              const ServiceRequest& request) {
  if (!addressed_to_loopback(request)) return error_response(403, kNotLoopbackHost);
  const std::string* origin = header(request, "origin");
  if (origin && std::find(config.allowed_origins.begin(), config.allowed_origins.end(), *origin) ==
                    config.allowed_origins.end()) {
    return error_response(403, kOriginRefused);
  }
  return std::nullopt;
}

// What an allowed page needs to read the reply.
ServiceResponse for_origin(ServiceResponse response, const ServiceRequest& request) {
  if (const std::string* origin = header(request, "origin")) {
    response.headers.insert(response.headers.end(),
                            {{"Access-Control-Allow-Origin", *origin},
                             {"Vary", "Origin"},
                             {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                             {"Access-Control-Allow-Headers", "Content-Type"},
                             {"Access-Control-Allow-Private-Network", "true"}});
  }
  return response;
}

ServiceResponse answer(const Handled& handled) {
  if (const Json* value = std::get_if<Json>(&handled)) return json_response(200, *value);
  const ServiceError& error = std::get<ServiceError>(handled);
  return error_response(error.unavailable ? 503 : 400, error.message);
}

// Steps after the access checks: preflight, the JSON gate, the route table.
ServiceResponse dispatch(ServiceLibrary& library, const ServiceRequest& request) {
  if (request.method == "OPTIONS") return {204, {}, {}};
  // Before the path is looked up, so that every POST from a page needs a preflight.
  if (request.method == "POST" && !is_json_content(request)) return error_response(415, kNotJson);
  if (const Route* route = find_route(request)) return answer(route->handler(library, request));
  return error_response(404, kNoSuchRequest);
}

}  // namespace

ServiceResponse route_request(const ServiceConfig& config, ServiceLibrary& library,
                              const ServiceRequest& request) {
  if (auto refused = access_refusal(config, request)) return std::move(*refused);
  return for_origin(dispatch(library, request), request);
}

std::uint64_t body_limit(const ServiceRequest& head) {
  const Route* route = find_route(head);
  return route ? route->max_body : kSmallBodyLimit;
}

std::optional<ServiceResponse> refuse_before_body(const ServiceConfig& config,
                                                  const ServiceRequest& head,
                                                  std::uint64_t body_length) {
  if (auto refused = access_refusal(config, head)) return refused;
  const std::uint64_t limit = body_limit(head);
  if (body_length <= limit) return std::nullopt;
  return for_origin(error_response(413, "The request is too large: at most " +
                                            std::to_string(limit) + " bytes can be sent here."),
                    head);
}

ServiceError unreadable_body(const CiteError& error) {
  return {false, "The request could not be read: " + print_cite_error(error)};
}

}  // namespace vesk::service
