// The calculator's tokenizer, evaluator and unit-conversion grammar.
#include <cstdint>
#include <string_view>

#include "providers/calculator/eval.hpp"
#include "providers/calculator/units.hpp"

// The results are thrown away: an input counts as a failure only when it crashes or hangs the
// code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace calc = tovra::providers::calculator;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)calc::parse_decimal(text);
    // The evaluator sees only token lists the tokenizer accepted, as evaluate takes tokens, not
    // text.
    if (auto tokens = calc::tokenize(text)) {
        (void)calc::looks_like_calculation(*tokens);
        (void)calc::evaluate(*tokens);
    }
    if (auto conversion = calc::parse_conversion(text)) (void)calc::default_targets(*conversion);
    return 0;
}
