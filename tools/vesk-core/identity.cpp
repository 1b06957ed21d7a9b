/*
 * Exposes identity keys as subcommands. identity-keys computes the keys of one CSL-JSON object,
 * fold-text prints the folded form of a text, refresh-keys runs refresh_keys on the opened library
 * and prints the count it returns, and work-keys prints the library's key index.
 */
#include "vesk/cite/curation/identity.hpp"

#include <algorithm>
#include <tuple>

#include "command.hpp"

namespace vesk::core {
namespace {

int run_identity_keys(const Context&, const Args& args) {
  if (args.size() != 1) return usage("identity-keys FILE.json");
  std::string text;
  if (auto error = read_input(args[0], text)) return fail(*error);
  auto item = vesk::read_json(text);
  if (!item) return fail(item.error());
  // Input that parses as JSON but is not an object, such as an array, exits with the usage code
  // rather than kFailed.
  if (!item->is_object()) return usage("identity-keys FILE.json (one CSL-JSON object)");
  return print_json(
      cite::keys_to_json(cite::identity_keys(item->get_ref<vesk::Json::object_t&>())));
}

int run_fold_text(const Context&, const Args& args) {
  if (args.size() != 1) return usage("fold-text TEXT");
  return print_json(cite::fold_text(args[0]));
}

int run_refresh_keys(const Context& context, const Args& args) {
  if (args.size() != 1) return usage("refresh-keys DIR");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto count = cite::refresh_keys(*library, context.now);
  if (!count) return fail(count.error());
  return print_json(*count);
}

int run_work_keys(const Context&, const Args& args) {
  if (args.size() != 1) return usage("work-keys DIR");
  auto state = cite::load_library_state(library_folder(args[0]));
  if (!state) return fail(state.error());
  // The index is a hash map; print it in (kind, value) order.
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  for (const auto& [kind_value, work] : cite::work_keys(*state)) {
    rows.emplace_back(kind_value.first, kind_value.second, work);
  }
  // Tuples sort by kind, then by value, then by work; for example ("doi", "x", "w2") comes before
  // ("title", "a", "w1"). Each row then prints as a three-element array.
  std::sort(rows.begin(), rows.end());
  vesk::Json out = vesk::Json::array();
  for (const auto& [kind, value, work] : rows) out.push_back({kind, value, work});
  return print_json(out);
}

const Command identity_keys{"identity-keys", "identity-keys FILE.json", &run_identity_keys};
const Command fold_text{"fold-text", "fold-text TEXT", &run_fold_text};
const Command refresh_keys{"refresh-keys", "refresh-keys DIR", &run_refresh_keys};
const Command work_keys{"work-keys", "work-keys DIR", &run_work_keys};

}  // namespace
}  // namespace vesk::core
