#include "cli/outcome.hpp"

namespace tovra::cli {

// The records already render themselves line by line; the command line and
// the agents print exactly that.
std::string describe_outcome(Outcome outcome) { return render_outcome(outcome); }

}  // namespace tovra::cli
