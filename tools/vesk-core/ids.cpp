// Ids and clock stamps: mint-ulid, mint-device-id, parse-hlc, print-hlc, tick, receive.
#include "command.hpp"
#include "options.hpp"
#include "record_json.hpp"
#include "vesk/cite/store/id.hpp"

namespace vesk::core {
namespace {

using cite::Hlc;
using vesk::Json;

Json stamp_json(const Hlc& stamp) { return cite::print_hlc(stamp); }

// A stamp given as `--<prefix>dev D --<prefix>ms MS --<prefix>count C`.
bool stamp_option(const Options& options, const std::string& prefix, Hlc& out) {
  // The dev option is required, and when it is absent the caller prints usage. The prefix selects
  // the option set, so "" reads --dev and "entry-" reads --entry-dev.
  auto dev = options.values.find("--" + prefix + "dev");
  if (dev == options.values.end()) return false;
  std::uint64_t ms = 0, count = 0;
  // count is limited to 0xFFFF so that the cast to std::uint16_t below keeps its value.
  if (!options.number("--" + prefix + "ms", 0, UINT64_MAX, ms) ||
      !options.number("--" + prefix + "count", 0, 0xFFFF, count)) {
    return false;
  }
  out = Hlc{dev->second, ms, static_cast<std::uint16_t>(count)};
  return true;
}

int mint_ulid(const Context& context, const Args& args) {
  constexpr const char* kForm = "mint-ulid [--ms MS]";
  Options options;
  std::uint64_t ms = 0;
  if (!parse_options(args, {"--ms"}, options) || !options.positional.empty() ||
      !options.number("--ms", context.now, UINT64_MAX, ms)) {
    return usage(kForm);
  }
  auto id = cite::mint_ulid(ms);
  if (!id) return fail(id.error());
  return print_json(*id);
}

int mint_device_id(const Context&, const Args& args) {
  if (!args.empty()) return usage("mint-device-id");
  auto id = cite::mint_device_id();
  if (!id) return fail(id.error());
  return print_json(*id);
}

int parse_hlc(const Context&, const Args& args) {
  if (args.size() != 1) return usage("parse-hlc TEXT");
  auto stamp = cite::parse_hlc(args[0]);
  if (!stamp) return fail(stamp.error());
  // A text that parse_hlc rejects exits kFailed with its error, and a valid one prints its device,
  // ms and count as a record.
  return print_record(RecordJson()
                          .add("device", stamp->device)
                          .add("ms", stamp->ms)
                          .add("count", stamp->count)
                          .finish());
}

int print_hlc(const Context&, const Args& args) {
  constexpr const char* kForm = "print-hlc --dev D [--ms MS] [--count C]";
  Options options;
  Hlc stamp;
  if (!parse_options(args, {"--dev", "--ms", "--count"}, options) || !options.positional.empty() ||
      !stamp_option(options, "", stamp) || stamp.ms > vesk::MAX_CLOCK_MS) {
    return usage(kForm);
  }
  return print_json(stamp_json(stamp));
}

int tick(const Context& context, const Args& args) {
  constexpr const char* kForm = "tick --dev D [--ms MS] [--count C]";
  Options options;
  Hlc clock;
  if (!parse_options(args, {"--dev", "--ms", "--count"}, options) || !options.positional.empty() ||
      !stamp_option(options, "", clock)) {
    return usage(kForm);
  }
  // cite::tick is given the parsed stamp and context.now, the --now value or else the system
  // clock, and the stamp it returns is printed.
  return print_json(stamp_json(cite::tick(clock, context.now)));
}

int receive(const Context& context, const Args& args) {
  constexpr const char* kForm =
      "receive --dev D [--ms MS] [--count C] --entry-dev E [--entry-ms MS] [--entry-count C]";
  Options options;
  Hlc clock, entry;
  if (!parse_options(args,
                     {"--dev", "--ms", "--count", "--entry-dev", "--entry-ms", "--entry-count"},
                     options) ||
      !options.positional.empty() || !stamp_option(options, "", clock) ||
      !stamp_option(options, "entry-", entry)) {
    return usage(kForm);
  }
  // Two stamps are read, the local clock from the plain options and the received entry from the
  // entry- options, and both go to cite::receive along with context.now.
  return print_json(stamp_json(cite::receive(clock, entry, context.now)));
}

// These constants register the six id and clock subcommands, and the usage texts mark which of
// them read --now.
const Command kMintUlid{"mint-ulid", "mint-ulid [--ms MS]  (default: --now)", &mint_ulid};
const Command kMintDeviceId{"mint-device-id", "mint-device-id", &mint_device_id};
const Command kParseHlc{"parse-hlc", "parse-hlc TEXT", &parse_hlc};
const Command kPrintHlc{"print-hlc", "print-hlc --dev D [--ms MS] [--count C]", &print_hlc};
const Command kTick{"tick", "tick --dev D [--ms MS] [--count C]  (at --now)", &tick};
const Command kReceive{"receive",
                       "receive --dev D [--ms MS] [--count C] --entry-dev E [--entry-ms MS] "
                       "[--entry-count C]  (at --now)",
                       &receive};

}  // namespace
}  // namespace vesk::core
