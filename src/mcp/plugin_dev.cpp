#include "mcp/plugin_dev.hpp"

#include <fstream>
#include <sstream>

#include "config/data_dir.hpp"
#include "config/store.hpp"

namespace tovra::mcp::plugin_dev {

config::Config read_config() {
    auto fallback = [] { return *config::current(); };
    auto dir = config::data_dir();
    if (!dir) return fallback();
    std::ifstream in(*dir / "config.json", std::ios::binary);
    if (!in) return fallback();
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fallback();
    auto c = config::Config::deserialize(ss.str());
    if (!c) return fallback();
    return *c;
}

Json resource_list() { return Json::array(); }

std::expected<Json, std::pair<int64_t, std::string>> read_resource(const Json& params) {
    const std::string* uri = string_member(params, "uri");
    return std::unexpected(std::make_pair(int64_t{-32002}, "Resource not found: " + (uri ? *uri : std::string())));
}

}  // namespace tovra::mcp::plugin_dev
