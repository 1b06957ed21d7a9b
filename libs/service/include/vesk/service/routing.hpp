#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/service/config.hpp"
#include "vesk/service/messages.hpp"
#include "vesk/service/service_error.hpp"
#include "vesk/service/service_library.hpp"

// Which request the service answers and how: the access checks in their
// order, the preflight, the JSON gate on POST, the route table and the
// cross-origin headers an allowed page needs to read the reply.
namespace vesk::service {

inline constexpr std::string_view kNotLoopbackHost =
    "This service answers only requests addressed to 127.0.0.1 or localhost.";
inline constexpr std::string_view kOriginRefused = "This page is not allowed to use VeskCite.";
inline constexpr std::string_view kNotJson = "Send the request as application/json.";
inline constexpr std::string_view kNoSuchRequest = "No such request.";
inline constexpr std::string_view kOtherUser =
    "This service answers only programs of the signed-in user.";

// The body a request for no endpoint that takes one may still carry.
inline constexpr std::uint64_t kSmallBodyLimit = 64 * 1024;

// The reply to one request; never fails. Reads `config` only.
ServiceResponse route_request(const ServiceConfig& config, ServiceLibrary& library,
                              const ServiceRequest& request);

// The most body bytes that `head`'s endpoint reads: what its largest real
// request needs (a document of 2,000 citations), kSmallBodyLimit elsewhere.
std::uint64_t body_limit(const ServiceRequest& head);

// The reply to a request that its head alone decides, before any of its
// `body_length` bytes is read: the access checks' refusals, and 413 for a
// body above the endpoint's limit. Nothing when the body is to be read.
std::optional<ServiceResponse> refuse_before_body(const ServiceConfig& config,
                                                  const ServiceRequest& head,
                                                  std::uint64_t body_length);

// The refusal of a body that is not the endpoint's record: 400 with
// "The request could not be read: {the reader's sentence}".
ServiceError unreadable_body(const CiteError& error);

}  // namespace vesk::service
