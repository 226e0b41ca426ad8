#pragma once
// Bundle-shaped folders, zip archives made with libarchive (malformed ones
// too), and a release feed on 127.0.0.1 for the updater's tests.

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "updates/sign.hpp"
#include "util/fs.hpp"

namespace tovra::test::updates {

namespace fs = std::filesystem;

inline std::string info_plist(const std::string& id, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" + id + "</string>"
           "<key>CFBundleShortVersionString</key><string>" + version + "</string>"
           "</dict></plist>\n";
}

inline void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

// Tovra.app with its Info.plist and an executable that appends
// "<version> started" to `record` when run.
inline void make_bundle(const fs::path& app, const std::string& version, const fs::path& record,
                        const std::string& id = "dev.tovra.launcher") {
    write(app / "Contents/Info.plist", info_plist(id, version));
    write(app / "Contents/MacOS/tovra", "#!/bin/sh\necho '" + version + " started' >> '" + record.string() + "'\n",
          fs::perms::owner_all);
    write(app / "Contents/Resources/readme.txt", "Tovra " + version + "\n");
}

struct Entry {
    std::string name;
    enum class Type { File, Dir, Link } type = Type::File;
    std::string data;  // file content, link target
};

// The entries of a folder tree as "<prefix>/<relative path>".
inline std::vector<Entry> entries_of(const fs::path& root, const std::string& prefix) {
    std::vector<Entry> out{{prefix + "/", Entry::Type::Dir, {}}};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = prefix + "/" + it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) out.push_back({name, Entry::Type::Link, fs::read_symlink(it->path()).string()});
        else if (it->is_directory()) out.push_back({name + "/", Entry::Type::Dir, {}});
        else out.push_back({name, Entry::Type::File, *util::read_file(it->path())});
    }
    return out;
}

inline std::string make_zip(const std::vector<Entry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        switch (e.type) {
            case Entry::Type::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, e.name.find("MacOS/") != std::string::npos ? 0755 : 0644);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                break;
            case Entry::Type::Dir: archive_entry_set_filetype(entry, AE_IFDIR); archive_entry_set_perm(entry, 0755); break;
            case Entry::Type::Link:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_perm(entry, 0777);
                archive_entry_set_symlink(entry, e.data.c_str());
                break;
        }
        archive_write_header(a, entry);
        if (e.type == Entry::Type::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The zip with the file type of its `index`th entry (counted in its central
// directory) set to `mode`: the writer makes only files, folders and links.
inline std::string with_entry_mode(std::string zip, size_t index, uint32_t mode) {
    size_t pos = 0;
    for (size_t i = 0;; ++i) {
        pos = zip.find(std::string("PK\x01\x02", 4), pos);
        if (pos == std::string::npos) return zip;
        if (i == index) break;
        pos += 4;
    }
    zip[pos + 5] = 3;  // made on Unix: the mode is in the upper half of the attributes
    const uint32_t attrs = mode << 16;
    for (int b = 0; b < 4; ++b) zip[pos + 38 + b] = static_cast<char>((attrs >> (8 * b)) & 0xff);
    return zip;
}

// The zip with the uncompressed size of its `index`th entry stated as
// `size`, in the central directory and in the entry's own header: a listing
// that does not match what the entry unpacks to.
inline std::string with_declared_size(std::string zip, size_t index, uint32_t size) {
    size_t pos = 0;
    for (size_t i = 0;; ++i) {
        pos = zip.find(std::string("PK\x01\x02", 4), pos);
        if (pos == std::string::npos) return zip;
        if (i == index) break;
        pos += 4;
    }
    auto put = [&](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) zip[at + b] = static_cast<char>((v >> (8 * b)) & 0xff);
    };
    auto get = [&](size_t at) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(static_cast<unsigned char>(zip[at + b])) << (8 * b);
        return v;
    };
    put(pos + 24, size);
    const size_t local = get(pos + 42);
    if (local + 26 <= zip.size() && zip.compare(local, 4, std::string("PK\x03\x04", 4)) == 0) put(local + 22, size);
    return zip;
}

// The release feed: latest.json and the archive, each replaceable.
class FeedServer {
public:
    FeedServer() {
        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            res.set_content(manifest_, "application/json");
        });
        server_.Get("/Tovra.zip", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            ++archive_requests_;
            res.set_content(archive_, "application/zip");
        });
        server_.Get("/missing.zip", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FeedServer() {
        server_.stop();
        thread_.join();
    }
    // How many times the archive was asked for.
    int archive_requests() {
        std::lock_guard lock(mu_);
        return archive_requests_;
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    void set_manifest(std::string m) {
        std::lock_guard lock(mu_);
        manifest_ = std::move(m);
    }
    // Serves the archive and announces it (the given digest, else its own).
    void publish(const std::string& version, std::string archive, std::string sha = {}, std::string extra = {},
                 std::vector<std::string> urls = {}) {
        if (sha.empty()) sha = tovra::updates::sign::sha256_hex(archive);
        if (urls.empty()) urls = {url("/Tovra.zip")};
        std::string list;
        for (size_t i = 0; i < urls.size(); ++i) list += (i ? "," : "") + ("\"" + urls[i] + "\"");
        const std::string m = "{\"version\":\"" + version + "\",\"published_at\":\"2026-12-01\"" + extra +
                              ",\"assets\":[{\"name\":\"Tovra.zip\",\"kind\":\"zip\",\"size\":" + std::to_string(archive.size()) +
                              ",\"sha256\":\"" + sha + "\",\"urls\":[" + list + "]}]}";
        std::lock_guard lock(mu_);
        archive_ = std::move(archive);
        manifest_ = m;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::string manifest_ = "{}", archive_;
    int archive_requests_ = 0;
};

}  // namespace tovra::test::updates
