// Ids and clock stamps.
#include <string>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/base/utc_time.hpp"
#include "vesk/cite/store/id.hpp"

namespace vesk::app::maintainer {
namespace {

using cite::Hlc;

// The stamp given as "<prefix>dev", "<prefix>ms" and "<prefix>count"; the last
// two are 0 when they are not given.
Hlc stamp_arg(const Json& args, const std::string& prefix) {
  // The count is cast to 16 bits. The command's argument limit of 0xFFFF keeps the value in range.
  return Hlc{text_arg(args, prefix + "dev"), whole_arg(args, prefix + "ms").value_or(0),
             static_cast<std::uint16_t>(whole_arg(args, prefix + "count").value_or(0))};
}

Result<OrderedJson> mint_ulid(App& app, const Json& args) {
  // Without an "ms" argument, the ULID uses the app's current time.
  return value_or_failure(cite::mint_ulid(whole_arg(args, "ms").value_or(app.now())));
}

Result<OrderedJson> mint_device_id(App&, const Json&) {
  return value_or_failure(cite::mint_device_id());
}

Result<OrderedJson> parse_hlc(App&, const Json& args) {
  auto stamp = cite::parse_hlc(text_arg(args, "text"));
  if (!stamp) return stamp.error();
  // The parsed stamp is returned as its three parts: device, ms and count.
  return OrderedJson{{"device", stamp->device}, {"ms", stamp->ms}, {"count", stamp->count}};
}

Result<OrderedJson> print_hlc(App&, const Json& args) {
  // An empty prefix reads the plain "dev", "ms" and "count" arguments.
  return OrderedJson(cite::print_hlc(stamp_arg(args, "")));
}

Result<OrderedJson> tick(App& app, const Json& args) {
  // The given stamp is advanced at the app's current time, and the result is printed as text.
  return OrderedJson(cite::print_hlc(cite::tick(stamp_arg(args, ""), app.now())));
}

Result<OrderedJson> receive(App& app, const Json& args) {
  // The local stamp comes from the plain options and the received stamp from the "entry-" options.
  // Both are combined at the app's current time.
  return OrderedJson(
      cite::print_hlc(cite::receive(stamp_arg(args, ""), stamp_arg(args, "entry-"), app.now())));
}

// "--dev D [--ms MS] [--count C]", each after `prefix`; a printed stamp's time
// must not pass what it can write.
std::vector<Arg> stamp_options(std::string_view dev, std::string_view ms, std::string_view count,
                               std::uint64_t max_ms) {
  // Each of the three arguments is read as a --name option. ms and count may be missing, and count
  // is limited to 0xFFFF.
  return {text(dev).from(ArgvForm::Option), whole(ms, max_ms).or_missing().from(ArgvForm::Option),
          whole(count, 0xFFFF).or_missing().from(ArgvForm::Option)};
}

}  // namespace

void add_id_commands(CommandTable& table) {
  // tick and receive allow any 64-bit ms, while print-hlc below caps ms at MAX_CLOCK_MS.
  std::vector<Arg> stamp = stamp_options("dev", "ms", "count", UINT64_MAX);
  // receive takes the local stamp's options first, followed by the entry stamp's options.
  std::vector<Arg> two = stamp;
  for (const Arg& arg : stamp_options("entry-dev", "entry-ms", "entry-count", UINT64_MAX)) {
    two.push_back(arg);
  }
  table.add({"mint-ulid",
             "mint-ulid [--ms MS]  (default: --now)",
             {whole("ms").or_missing().from(ArgvForm::Option)},
             &mint_ulid});
  table.add({"mint-device-id", "mint-device-id", {}, &mint_device_id});
  table.add({"parse-hlc", "parse-hlc TEXT", {text("text")}, &parse_hlc});
  table.add({"print-hlc", "print-hlc --dev D [--ms MS] [--count C]",
             stamp_options("dev", "ms", "count", MAX_CLOCK_MS), &print_hlc});
  table.add({"tick", "tick --dev D [--ms MS] [--count C]  (at --now)", stamp, &tick});
  table.add({"receive",
             "receive --dev D [--ms MS] [--count C] --entry-dev E [--entry-ms MS] "
             "[--entry-count C]  (at --now)",
             two, &receive});
}

}  // namespace vesk::app::maintainer
