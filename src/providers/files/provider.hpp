#pragma once
// The files provider: a Search Files entry and the best file matches in the
// global results; inside its scope, recently used files for an empty query
// and name matches for a typed one, each with Open, Show in Finder and Copy
// Path and a detail page with kind, size, dates and folder.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/files/service.hpp"

namespace tovra::providers::files {

// "2024-03-07 09:05" in local time; "" before 1970 or when it cannot be converted.
std::string format_local_datetime(FileTime time);

// The badge text of a recency time against `now` (both local): "09:07" the
// same day, "4/5" or "4月5日" the same year, "2023-04-05" otherwise.
std::optional<std::string> date_label(FileTime time, std::time_t now);

// "512 B", "1.5 KB", "12.0 MB" (decimal units).
std::string format_size(uint64_t bytes);

// The folder of `path`, "~" or "~/..." inside the home folder.
std::string folder_text(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

ResultItem file_item(const FileCandidate& candidate, uint32_t score, const std::optional<std::filesystem::path>& home);

class FilesProvider final : public Provider {
public:
    // The backend from TOVRA_FILES_BACKEND.
    FilesProvider();
    explicit FilesProvider(BackendPtr backend);

    std::string_view id() const override { return "files"; }
    // Computes the recent list once (a process that searches once may read
    // the one kept in the data folder); never fails.
    Status start() override;
    std::vector<ResultItem> query(std::string_view text, std::stop_token stop = current_stop_token()) override;
    std::optional<Scope> scope() override;
    std::vector<std::string> scope_keywords() override;
    void query_cleared() override;
    std::vector<ResultItem> query_scope(std::string_view text, std::string_view tab) override;

    const StatePtr& state() const { return state_; }

private:
    StatePtr state_;
};

}  // namespace tovra::providers::files
