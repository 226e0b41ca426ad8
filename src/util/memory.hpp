#pragma once
// The allocator's process-wide settings, and giving its free pages back to
// the system once a burst of work is over.
//
// The allocator is glibc's. jemalloc 5.3 and mimalloc 2.0.9, preloaded into
// the app and typed at through the key-press benchmark beside it, made the
// keystrokes no slower but kept more: jemalloc (four to eight arenas, dirty
// pages purged after 0.25-1 s on its background thread) about 4 MB more idle
// and as much or more growth over fifty queries; mimalloc 11-19 MB more idle
// and some 28 MB of growth, with or without decommitting at once.
//
// Of the growth over fifty queries (about 6.5 MB) some 2.5-3.5 MB stays in
// use (pictures in the pixmap cache and their keys, the text-icon thread's
// font engine, the icon map, the files search cache, hidden detail panes),
// about 1 MB is small free blocks between those in the main arena, and
// about 1 MB is blocks parked in the threads' own caches (tcache), which no
// trim reaches: with glibc.malloc.tcache_count=1 the growth was 1 MB less.
// The tcache can only be set through GLIBC_TUNABLES before the process
// starts: the app would have to start itself again with it (execv of
// /proc/self/exe), which costs its start about 7 ms. Tried that way, one
// block a size kept about 1.4 MB less after fifty queries (+4.8 against
// +6.2 MB, three rounds), and no block at all about as much; but the
// engine's search was some 13 % slower (p50 1.56 against 1.38 ms, the
// median of six interleaved runs of the keystroke bench's --engine), as the
// keystroke's many allocations of a size then go to the arenas and their
// locks, so it is not done. A lower mmap threshold (64 or 32 KB) or trim
// threshold (32 KB, no top pad) lowered the idle figure by 1-2 MB but not
// the growth.
//
// Blocks kept long that a worker made between the short-lived blocks of
// the searches running on it pin those pages: the free blocks around them
// stay resident, and no trim takes them. The recent files list (some 5,000
// candidates, kept until its refresh every two minutes) had its texts made
// on the match threads; it is now copied once on the thread that computes
// it (about 1 ms), which kept some 0.8 MB less after fifty queries (+4.9
// against +5.7 MB, the median of four interleaved rounds) and about 1.2 MB
// less idle. Copying the files search cache's new candidates on
// its own thread, after the backend's paths were freed, kept no less: the
// copies fill the same arena's holes.
//
// Read again later (the key-press bench's fifty-one queries, +4.8 to
// +5.5 MB, with malloc_info, each thread's arena and cache through gdb, and
// heaptrack): some 3.3 MB more was in use as malloc counts it, of which
// 0.9 MB the threads' own caches (the eight query workers about 0.5 MB,
// the four background workers 0.3 MB, the main thread 0.2 MB), the files
// search cache about 0.6 MB, the font engines' glyphs 0.25 MB, the
// rounded-fill pictures 0.2 MB, the kept detail panes with their documents
// 0.35 MB and decoded pictures with their keys 0.3 MB; the other 2.2 MB was
// free memory in pages that a block in use pins, 1 MB of it in the arena
// that query and match workers share with the files search. A trim asked
// through gdb of the idle app gave back nothing: the release had done it.
// Replacing the idle query, match and background workers by new threads
// before each release, so that their caches went back to the arenas, kept
// 0.7-1 MB less idle and after alike (the growth was the same), but the
// keystrokes' first pixels came 0.3 ms later (p50 3.86 against 3.56 ms, two
// interleaved rounds each; the searches after a release ran on new threads
// with empty caches), so it is not done.
// Two files search entries instead of sixteen kept some 0.2 MB less, within
// the spread of one build's rounds (idle figures up to 1.5 MB apart).
//
// With the built-in symbols drawn again (heaptrack of the app under the
// key-press bench, one query against fifty-one, what was still held when it
// was killed) some 2.4 MB more was in use after the queries: the files
// search cache 0.6 MB, the kept detail panes 0.45 MB (their widgets, polish
// and documents), the text icon pictures with their long cache keys 0.25 MB,
// the rounded-fill pictures 0.2 MB, decoded pictures and keys 0.2 MB, the
// symbols' pictures only 0.12 MB (some eighty, 1.5 KB each). A picture that
// was painted on keeps the painter's engine until it is freed, some 8 KB for
// an SVG symbol and 3.5 KB for a rounded fill; the pixmap cache lets that
// go itself when it takes a pixmap, so the symbols never kept theirs, but
// the fill pictures (in their own map) and the detail headers' icons did.
// Those are now copies of their pixels (launcher::view::pixels_only): a
// tile's fill picture holds 4.3 KB instead of 7.4 (the launcher bench's
// BM_TileFillPictures). The symbols' megabyte is then not their pictures:
// most likely the free blocks of their SVG documents around the pictures
// made among them. A symbol is now drawn into a picture of its own and kept
// as a copy made once the document is freed; alone, that did not show
// apart from the copies of the fills (both builds 26.3 MB after the queries,
// growth +5.4 and +6.3 MB from idle figures that spread). Both together,
// against the build before, in two runs of interleaved rounds (three, then
// two): malloc's in-use after the queries 16.06 against 16.61 MB (medians
// of the first run), private anonymous after the queries 26.3 against
// 26.8 MB in both runs, but the growth +5.4 and +5.9 against +5.7 and
// +5.7 MB, as the idle figures spread as much; the keystrokes' first pixels
// p50 3.43 against 3.41 ms (the median of the five rounds' p50s). Most of
// the rest of the growth is in the thread arenas, whose resident pages
// after the queries varied by up to 2.5 MB between rounds of one build:
// free blocks between the workers' kept ones and their threads' caches, as
// above.
//
// Read by thread and page (a log of every block still in use after the
// queries, by the thread and time that made it, against the pages those
// blocks lie on), some 4.5 MB of pages held only blocks made during the
// queries: the main thread's 2.3 MB (decoded pictures and their pixmap
// cache keys some 0.9 MB of it), the recent list's refresh 0.7 MB (the list
// it replaced going, about even), and the files search thread's 1.2 MB with
// only 0.3-0.4 MB in use: the search cache's new candidates, three blocks
// each (the shared candidate, its path, its keys), made among the walk's
// free blocks in a worker arena three or four files to a page. Making them
// once the walk's paths were freed changed nothing. They are now one block
// each (providers::files::CachedFile: the metadata, then the path and the
// keys' bytes) beside its shared_ptr's control block, laid one after
// another in pages of the cache's own (util::PagePool), each page given
// back once the last file on it goes: some 0.1 MB of such pages after the
// queries. Against the build before, in seven interleaved rounds (three on
// a loaded machine, then four on a quiet one): malloc's own in-use after the
// queries 15.4-15.6 against 16.0-17.1 MB in every round, its growth from
// idle +2.5 to +2.7 against +3.1 to +3.6 MB; private anonymous after the
// queries 26.5, 26.0, 26.5, then 26.3, 25.9, 25.9, 26.1 against 27.3,
// 27.1, 26.3, then 27.1, 26.9, 26.7, 26.3 MB; its growth from idle, which
// spreads as the idle figure does, +5.8, +5.0, +4.9, then +4.9, +5.0,
// +4.8, +5.1 against +4.5, +6.1, +5.0, then +5.0, +5.5, +5.7, +5.1 MB (the
// quiet run's medians +4.95 against +5.3). The keystrokes' first pixels
// p50 3.10 against 3.08 ms and the engine's search 0.85 against 0.86 ms
// (the quiet run). So about half of what malloc no longer holds left the
// resident figure: the rest of the pages those candidates held are most
// likely held still by blocks the query and match workers, which share that
// arena, made into the room between them (not read by page this time).

#include <chrono>
#include <cstddef>

namespace tovra::util {

// How many malloc arenas the threads of the process share. glibc otherwise
// gives every thread that allocates an arena of its own (up to eight per
// core), and each arena keeps what its threads freed resident: the app runs
// some sixty threads (query, match, background and icon pools, Qt's pool,
// the providers' start threads), so a few searches left tens of megabytes
// free but resident. Fewer arenas cost the keystrokes time: with two or four
// the main thread shares its arena with more workers and paints slower.
inline constexpr int MALLOC_ARENAS = 8;

// Blocks of this size and more are mapped on their own and go back to the
// system as soon as they are freed. glibc otherwise raises the size to that
// of the largest mapped block freed so far (up to 32 MB), after which big
// temporary buffers (the candidate and result lists of a search, decoded
// images) come from the arenas and stay resident there once freed, between
// blocks still in use: typing fifty queries left some 14 MB behind.
inline constexpr int MMAP_THRESHOLD = 256 * 1024;

// Sets the allocator up for this process: call it first thing in main,
// before any thread starts (an arena made before it stays).
void configure_allocator();

// Gives the free pages of every arena back to the system now.
void release_free_memory();

// Gives them back once no further call came for `quiet`, on a thread of its
// own: a burst of work (the providers' starts, a run of keystrokes) pays for
// one release after it, never one per step, and no caller waits for it.
// The app asks after the providers' starts and after every applied result,
// the once-a-second refresh included. With no release at all the idle app
// kept 5.6 MB more; asking only after a new query's results kept 0.5-0.7 MB
// more after fifty queries and made no keystroke measurably faster.
void release_free_memory_soon(std::chrono::milliseconds quiet = std::chrono::milliseconds(500));

// While it lives, a malloc arena made (and the main arena's heap grown) gets
// `bytes` of room beyond what was asked for, made usable in one step without
// touching its pages. A thread arena otherwise grows one page per mprotect
// call, and two dozen provider starts doing that at once (thousands of calls)
// queue on the process's memory-map lock. Growing each arena by allocating
// and freeing blocks did the same but wrote a page per block. The room stays
// the arena's; its pages go back to the system as freed memory always does.
// glibc's own padding (128 KB) is back once it ends.
class ArenaPad {
public:
    explicit ArenaPad(size_t bytes);
    ~ArenaPad();
    ArenaPad(const ArenaPad&) = delete;
    ArenaPad& operator=(const ArenaPad&) = delete;
};

}  // namespace tovra::util
