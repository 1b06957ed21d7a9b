#include "vesk/service/routing.hpp"

#include <algorithm>
#include <functional>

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
};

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
       }},
      {"POST", "/v1/render",
       [](ServiceLibrary& library, const ServiceRequest& request) {
         return handle_render(library, request.body);
       }},
      {"POST", "/v1/standing",
       [](ServiceLibrary& library, const ServiceRequest& request) {
         return handle_standing(library, request.body);
       }},
      {"POST", "/v1/add",
       [](ServiceLibrary& library, const ServiceRequest& request) {
         return handle_add(library, request.body);
       }},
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
  for (const Route& route : routes()) {
    if (route.method == request.method && route.path == request.path) {
      return answer(route.handler(library, request));
    }
  }
  return error_response(404, kNoSuchRequest);
}

}  // namespace

ServiceResponse route_request(const ServiceConfig& config, ServiceLibrary& library,
                              const ServiceRequest& request) {
  if (!addressed_to_loopback(request)) return error_response(403, kNotLoopbackHost);
  const std::string* origin = header(request, "origin");
  if (origin && std::find(config.allowed_origins.begin(), config.allowed_origins.end(), *origin) ==
                    config.allowed_origins.end()) {
    return error_response(403, kOriginRefused);
  }
  ServiceResponse response = dispatch(library, request);
  if (origin) {
    response.headers.insert(response.headers.end(),
                            {{"Access-Control-Allow-Origin", *origin},
                             {"Vary", "Origin"},
                             {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                             {"Access-Control-Allow-Headers", "Content-Type"},
                             {"Access-Control-Allow-Private-Network", "true"}});
  }
  return response;
}

ServiceError unreadable_body(const CiteError& error) {
  return {false, "The request could not be read: " + print_cite_error(error)};
}

}  // namespace vesk::service
