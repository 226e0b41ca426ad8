// libarchive, loaded when an update is first unpacked rather than when the
// program starts: it and the compression and XML libraries it needs take a
// few milliseconds to map and relocate, which every other command would pay.
//
// The functions below are the libarchive calls install.cpp makes, under their
// own names, so that install.cpp is written against the library's headers as
// usual; each forwards to the same function of the library loaded by name.
// The library is opened once, on first use, and never closed.

#include "updates/archive_loader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <mutex>
#include <string>

#include "util/library.hpp"

namespace tovra::updates {

namespace {

// libarchive's ABI name (libarchive 3).
constexpr const char* LIBRARY = "libarchive.so.13";

// One pointer for each libarchive function forwarded below, null until `library` binds it. The
// types restate the declarations in archive.h and archive_entry.h and have to follow them exactly,
// because calling a function through a pointer of another type is undefined behaviour. A further
// function needs a member here, a `bind` line in `library` and a forwarder at the end.
struct Archive {
    struct archive* (*read_new)() = nullptr;
    int (*read_support_format_zip)(struct archive* a) = nullptr;
    int (*read_open_memory)(struct archive* a, const void* buff, size_t size) = nullptr;
    int (*read_next_header)(struct archive* a, struct archive_entry** entry) = nullptr;
    int (*read_data_block)(struct archive* a, const void** buff, size_t* size, la_int64_t* offset) = nullptr;
    int (*read_free)(struct archive* a) = nullptr;
    const char* (*error_string)(struct archive* a) = nullptr;
    struct archive* (*write_disk_new)() = nullptr;
    int (*write_disk_set_options)(struct archive* a, int flags) = nullptr;
    int (*write_header)(struct archive* a, struct archive_entry* entry) = nullptr;
    la_ssize_t (*write_data_block)(struct archive* a, const void* buff, size_t size, la_int64_t offset) = nullptr;
    int (*write_finish_entry)(struct archive* a) = nullptr;
    int (*write_close)(struct archive* a) = nullptr;
    int (*write_free)(struct archive* a) = nullptr;
    const char* (*entry_pathname)(struct archive_entry* e) = nullptr;
    const char* (*entry_hardlink)(struct archive_entry* e) = nullptr;
    __LA_MODE_T (*entry_filetype)(struct archive_entry* e) = nullptr;
    la_int64_t (*entry_size)(struct archive_entry* e) = nullptr;
    int (*entry_size_is_set)(struct archive_entry* e) = nullptr;
    void (*entry_set_pathname)(struct archive_entry* e, const char* name) = nullptr;
    std::string error;  // why the library could not be used; empty once loaded
};

// Fills the table on the first call and returns the same one from then on. Threads that arrive
// during the load wait in call_once, and nothing here writes the table afterwards, so the const
// reference can be read without a lock.
const Archive& library() {
    // Static storage lets the lambda below use it without a capture and keeps the returned
    // reference valid after the call.
    static Archive a;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = util::open_library(LIBRARY, a.error);
        // A plain return still completes the once_flag, so a failed load is not tried again in
        // this process. The pointers stay null and the forwarders give their fallback answers.
        if (lib == nullptr) return;
        const util::FunctionBinder bind{lib, LIBRARY, a.error};
        // The symbol name and the member have to agree in each pair: a swapped pair of the same
        // type compiles and then calls the wrong function.
        bind("archive_read_new", a.read_new);
        bind("archive_read_support_format_zip", a.read_support_format_zip);
        bind("archive_read_open_memory", a.read_open_memory);
        bind("archive_read_next_header", a.read_next_header);
        bind("archive_read_data_block", a.read_data_block);
        bind("archive_read_free", a.read_free);
        bind("archive_error_string", a.error_string);
        bind("archive_write_disk_new", a.write_disk_new);
        bind("archive_write_disk_set_options", a.write_disk_set_options);
        bind("archive_write_header", a.write_header);
        bind("archive_write_data_block", a.write_data_block);
        bind("archive_write_finish_entry", a.write_finish_entry);
        bind("archive_write_close", a.write_close);
        bind("archive_write_free", a.write_free);
        bind("archive_entry_pathname", a.entry_pathname);
        bind("archive_entry_hardlink", a.entry_hardlink);
        bind("archive_entry_filetype", a.entry_filetype);
        bind("archive_entry_size", a.entry_size);
        bind("archive_entry_size_is_set", a.entry_size_is_set);
        bind("archive_entry_set_pathname", a.entry_set_pathname);
    });
    return a;
}

}  // namespace

// Loads the library if nothing has yet, then copies the stored reason, so the caller owns its
// text. An empty reason is the sign of success.
std::optional<std::string> archive_load_error() {
    const Archive& a = library();
    if (a.error.empty()) return std::nullopt;
    return a.error;
}

}  // namespace tovra::updates

using tovra::updates::library;

// Callers ask archive_load_error first; should one not, a library that did
// not load answers as libarchive does when it cannot go on.
extern "C" {

// The test and the call both go through `library`; after the first load that costs little more
// than the check of the once_flag. Null is also how libarchive reports that it could not make a
// reader, and open_zip in install.cpp handles the two alike.
struct archive* archive_read_new(void) { return library().read_new ? library().read_new() : nullptr; }

int archive_read_support_format_zip(struct archive* a) { return library().read_support_format_zip ? library().read_support_format_zip(a) : ARCHIVE_FATAL; }

int archive_read_open_memory(struct archive* a, const void* buff, size_t size) { return library().read_open_memory ? library().read_open_memory(a, buff, size) : ARCHIVE_FATAL; }

// ARCHIVE_FATAL is neither ARCHIVE_OK nor ARCHIVE_EOF, so the loops over the entries in
// install.cpp stop and report a failure instead of taking the archive for finished.
int archive_read_next_header(struct archive* a, struct archive_entry** entry) { return library().read_next_header ? library().read_next_header(a, entry) : ARCHIVE_FATAL; }

// The fallback leaves buff, size and offset unset; extract in install.cpp reads them after
// ARCHIVE_OK alone.
int archive_read_data_block(struct archive* a, const void** buff, size_t* size, la_int64_t* offset) { return library().read_data_block ? library().read_data_block(a, buff, size, offset) : ARCHIVE_FATAL; }

int archive_read_free(struct archive* a) { return library().read_free ? library().read_free(a) : ARCHIVE_FATAL; }

// A null text makes archive_reason use its own fallback wording.
const char* archive_error_string(struct archive* a) { return library().error_string ? library().error_string(a) : nullptr; }

struct archive* archive_write_disk_new(void) { return library().write_disk_new ? library().write_disk_new() : nullptr; }

int archive_write_disk_set_options(struct archive* a, int flags) { return library().write_disk_set_options ? library().write_disk_set_options(a, flags) : ARCHIVE_FATAL; }

int archive_write_header(struct archive* a, struct archive_entry* entry) { return library().write_header ? library().write_header(a, entry) : ARCHIVE_FATAL; }

la_ssize_t archive_write_data_block(struct archive* a, const void* buff, size_t size, la_int64_t offset) { return library().write_data_block ? library().write_data_block(a, buff, size, offset) : ARCHIVE_FATAL; }

int archive_write_finish_entry(struct archive* a) { return library().write_finish_entry ? library().write_finish_entry(a) : ARCHIVE_FATAL; }

int archive_write_close(struct archive* a) { return library().write_close ? library().write_close(a) : ARCHIVE_FATAL; }

int archive_write_free(struct archive* a) { return library().write_free ? library().write_free(a) : ARCHIVE_FATAL; }

// entry_refusal reads a null name as an empty one, which it refuses.
const char* archive_entry_pathname(struct archive_entry* e) { return library().entry_pathname ? library().entry_pathname(e) : nullptr; }

const char* archive_entry_hardlink(struct archive_entry* e) { return library().entry_hardlink ? library().entry_hardlink(e) : nullptr; }

// Zero is none of the file, folder and link types that entry_refusal allows.
__LA_MODE_T archive_entry_filetype(struct archive_entry* e) { return library().entry_filetype ? library().entry_filetype(e) : 0; }

la_int64_t archive_entry_size(struct archive_entry* e) { return library().entry_size ? library().entry_size(e) : 0; }

// Zero says that the size is unknown, so the fallback 0 of archive_entry_size is not taken for a
// real size.
int archive_entry_size_is_set(struct archive_entry* e) { return library().entry_size_is_set ? library().entry_size_is_set(e) : 0; }

void archive_entry_set_pathname(struct archive_entry* e, const char* name) {
    if (library().entry_set_pathname) library().entry_set_pathname(e, name);
}

}  // extern "C"
