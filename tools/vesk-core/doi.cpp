/*
 * Exposes DOI normalising and the preprint test as subcommands that print their results as JSON.
 */
#include "vesk/cite/curation/doi.hpp"
#include "command.hpp"

namespace vesk::core {
namespace {

int normalise(const Context&, const Args& args) {
  if (args.size() != 1) return usage("normalise-doi TEXT");
  auto doi = cite::normalise_doi(args[0]);
  // Text that normalise_doi cannot turn into a DOI prints a default-constructed Json value and
  // still exits kOk.
  return print_json(doi ? vesk::Json(*doi) : vesk::Json());
}

int is_preprint(const Context&, const Args& args) {
  if (args.size() != 1) return usage("is-preprint-doi TEXT");
  return print_json(cite::is_preprint_doi(args[0]));
}

const Command normalise_doi{"normalise-doi", "normalise-doi TEXT", &normalise};
const Command is_preprint_doi{"is-preprint-doi", "is-preprint-doi TEXT", &is_preprint};

}  // namespace
}  // namespace vesk::core
