// Freezing the screens: the PNG header reader, the window filter, the
// image-to-screen check, the fixture, the helper program's contract (stubs
// first on PATH, and the real helper on the offscreen platform) and the
// private capture folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "capture/freeze.hpp"
#include "common.hpp"
#include "tovra_test/support.hpp"
#include "util/lang.hpp"
#include "util/process.hpp"

using namespace tovra;
using namespace tovra::capture;
using namespace tovra::test::capture;
namespace fs = std::filesystem;

namespace {

// lstat reads the entry itself, so a symbolic link reports its own mode and not its target's. The
// mask drops the file type bits, which lets callers compare with plain values such as 0700.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Runs f with language 1, under which the tests expect English messages, so that exact text
// comparisons don't depend on the language set where the tests run. The result of f is handed back
// to the caller.
template <class F>
auto english(F&& f) {
    return config::with_ui_language(1, std::forward<F>(f));
}

// Fills in the owner, layer and bounds so that the window filter accepts the result when the
// values allow it. Tests for a missing property start from such a window and then reset that one
// field.
platform::WindowInfo win(double pid, double layer, double x, double y, double w, double h) {
    platform::WindowInfo i;
    i.owner_pid = pid;
    i.layer = layer;
    i.has_bounds = true;
    i.x = x;
    i.y = y;
    i.width = w;
    i.height = h;
    return i;
}

}  // namespace

TEST(PngHeader, SizeFromTheHeaderAloneAndEverythingElseIsNoPng) {
    const std::string png = png_bytes(37, 21);
    EXPECT_EQ(png_size(png), (std::pair<uint32_t, uint32_t>{37, 21}));
    // The first 24 bytes are enough: 8 of signature, 4 of chunk length, 4 of chunk type, then 4
    // each for width and height. With 23 bytes the last byte of the height is gone, so no size may
    // be returned.
    EXPECT_EQ(png_size(png.substr(0, 24)), (std::pair<uint32_t, uint32_t>{37, 21}));
    EXPECT_EQ(png_size(png.substr(0, 23)), std::nullopt);
    std::string bad_sig = png;
    bad_sig[1] = 'Q';
    EXPECT_EQ(png_size(bad_sig), std::nullopt);
    std::string no_ihdr = png;
    // Bytes 12 to 15 hold the type of the first chunk. The replacement has the same length, so the
    // size stays at its offset and only the type check can reject the data.
    no_ihdr.replace(12, 4, "IDAT");
    EXPECT_EQ(png_size(no_ihdr), std::nullopt);
    EXPECT_EQ(png_size("GIF89a..........................."), std::nullopt);
}

TEST(WindowFilter, OnlyOtherAppsNormalVisibleWindowsOfAtLeast24Points) {
    const int32_t me = 4242;
    std::vector<platform::WindowInfo> list = {
        win(1, 0, 10, 20, 300, 200),  // kept
        win(me, 0, 0, 0, 500, 500),   // our own window (the panel)
        win(2, 3, 0, 0, 500, 500),    // a dock or menu layer
        win(3, 0, 0, 0, 23, 100),     // too narrow
        win(3, 0, 0, 0, 100, 23),     // too low
        win(4, 0, 5, 6, 24, 24),      // exactly the minimum: kept
    };
    // From here on each window has a good size and differs from an accepted one in a single
    // property, so a wrong result points at one rule: zero alpha, no layer or no bounds.
    auto transparent = win(5, 0, 0, 0, 100, 100);
    transparent.alpha = 0;
    list.push_back(transparent);
    auto no_layer = win(6, 0, 0, 0, 100, 100);
    no_layer.layer.reset();
    list.push_back(no_layer);
    auto no_bounds = win(7, 0, 0, 0, 100, 100);
    no_bounds.has_bounds = false;
    list.push_back(no_bounds);
    auto no_pid = win(0, 0, 1, 2, 30, 40);
    no_pid.owner_pid.reset();  // no owner pid: still another app's window
    list.push_back(no_pid);
    // The kept windows come out in the order they went in, and a later click on overlapping
    // windows depends on that order.
    EXPECT_EQ(window_rects(list, me), (std::vector<Rect>{{10, 20, 300, 200}, {5, 6, 24, 24}, {1, 2, 30, 40}}));
}

// The first window spans x from 1200 to 1400 and so crosses the border at 1280. On the right
// display its x becomes 1200 - 1280 = -80 while its width stays 200: the part that hangs over is
// not cut off.
TEST(WindowFilter, AWindowAcrossTwoDisplaysIsListedOnBothRelativeAndUnclipped) {
    const Rect left{0, 0, 1280, 800}, right{1280, 0, 1024, 768};
    const std::vector<Rect> windows = {{1200, 100, 200, 300}, {1280, 0, 10, 10}, {0, 0, 1280, 800}};
    EXPECT_EQ(windows_on_display(windows, left), (std::vector<Rect>{{1200, 100, 200, 300}, {0, 0, 1280, 800}}));
    // The full-screen window on the left ends where the right display begins.
    EXPECT_EQ(windows_on_display(windows, right), (std::vector<Rect>{{-80, 100, 200, 300}, {0, 0, 10, 10}}));
}

TEST(MatchScreenImage, ScaleFromThePixelsAndSizeOrDisplayMismatchesFail) {
    app();
    tovra::test::TempDir dir("tovra-cap");
    // The display measures 1512×982 points, so 3024×1964 pixels is exactly twice that on both
    // axes. The short image has the right width, but 1900 / 982 is about 1.93, so the height gives
    // it away.
    write_file(dir / "retina.png", png_bytes(3024, 1964));
    write_file(dir / "short.png", png_bytes(3024, 1900));
    write_file(dir / "text.png", "not an image at all, long enough to have a header");
    ScreenInfo s;
    s.frame = {0, 0, 1512, 982};
    s.visible_frame = {0, 0, 1512, 957};
    s.display_id = 7;
    s.window_rects = {{1, 2, 30, 40}};
    // Images are matched by position in the active display list. Display 7 is second in {3, 7}, so
    // the second path is used, and the short image in first place, which would fail the size
    // check, is not considered.
    auto ok = match_screen_image(s, {3, 7}, {dir / "short.png", dir / "retina.png"});
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->scale, 2);
    EXPECT_EQ(ok->pixel_width, 3024u);
    EXPECT_EQ(ok->png_path, dir / "retina.png");
    EXPECT_EQ(ok->window_rects, s.window_rects);
    english([&] {
        auto bad = match_screen_image(s, {7}, {dir / "short.png"});
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().to_string(), "The capture (3024×1900 px) doesn't match the display (1512×982 pt)");
        auto gone = match_screen_image(s, {1, 2}, {dir / "short.png", dir / "retina.png"});
        EXPECT_EQ(gone.error().to_string(), "Display 7 isn't in the active display list");
        auto text = match_screen_image(s, {7}, {dir / "text.png"});
        EXPECT_EQ(text.error().to_string(), (dir / "text.png").string() + " isn't a PNG image");
        // Only the start is compared: what follows the colon is the reason for the failed read and
        // is left open here.
        auto missing = match_screen_image(s, {7}, {dir / "none.png"});
        EXPECT_TRUE(missing.error().to_string().starts_with("Couldn't read " + (dir / "none.png").string() + ": "));
    });
    // Chinese: the same numbers.
    config::with_ui_language(0, [&] {
        EXPECT_EQ(match_screen_image(s, {7}, {dir / "short.png"}).error().to_string(),
                  "截图（3024×1900 像素）和显示器（1512×982 点）对不上");
    });
}

namespace {

// Gives each test its own runtime folder with mode 0700 and clears both fixture variables, so that
// settings from the surrounding shell can't replace the helper with a fixture image. Tests then
// choose their source through TOVRA_CAPTURE_FIXTURE or stub().
struct FreezeFixture : ::testing::Test {
    tovra::test::TempDir dir{"tovra-cap"};
    tovra::test::EnvGuard env;
    fs::path runtime;
    void SetUp() override {
        app();
        runtime = dir / "run";
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        env.set("XDG_RUNTIME_DIR", runtime.c_str());
        env.set("TOVRA_CAPTURE_FIXTURE", nullptr);
        env.set("TOVRA_CAPTURE_FIXTURE_SCALE", nullptr);
    }
    // A stub `screencapture` first on PATH (and nothing else but the shell's tools).
    void stub(const std::string& body) {
        // Existing folders are accepted and the script is overwritten, so one test can call stub()
        // several times to change how the helper behaves.
        fs::create_directories(dir / "bin");
        write_script(dir / "bin/screencapture", body);
        env.set("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str());
    }
    // Two displays side by side, with ids 1 and 2. Their sizes differ in shape, 40×30 and 20×10,
    // so an image assigned to the wrong display fails the size check instead of passing unnoticed.
    std::vector<ScreenInfo> two_screens() {
        ScreenInfo a, b;
        a.frame = a.visible_frame = {0, 0, 40, 30};
        a.display_id = 1;
        b.frame = b.visible_frame = {40, 0, 20, 10};
        b.display_id = 2;
        return {a, b};
    }
};

}  // namespace

TEST_F(FreezeFixture, TheCaptureFolderIsPrivateAndRecreatedEachTime) {
    const fs::path folder = temp_dir();
    EXPECT_EQ(folder, runtime / ("tovra-capture-" + std::to_string(::getpid())));
    // The folder is made in advance with default permissions and a leftover file. The freeze must
    // therefore both empty it and end with mode 0700, not merely create it when it is absent.
    fs::create_directories(folder);
    write_file(folder / "stale.png", "old");
    write_file(dir / "fixture.png", png_bytes(8, 6));
    env.set("TOVRA_CAPTURE_FIXTURE", (dir / "fixture.png").c_str());
    auto r = freeze_screens(folder, {}, std::nullopt);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(fs::exists(folder / "stale.png"));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "screen-0.png"), 0600u);
    EXPECT_EQ(read_file(folder / "screen-0.png"), png_bytes(8, 6));
}

TEST_F(FreezeFixture, AnOpenRuntimeFolderGivesWayToAPrivateFolderOfOurOwnAndAPlantedLinkIsRefused) {
    // Read and execute for group and others turn 0700 into 0755, which is enough for the runtime
    // folder to be passed over. The base then becomes a folder under TMPDIR named after the user
    // id.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    env.set("TMPDIR", (dir / "tmp").c_str());
    fs::create_directory(dir / "tmp");
    const fs::path own = dir / "tmp" / ("tovra-" + std::to_string(::getuid()));
    auto base = private_base();
    ASSERT_TRUE(base) << base.error().to_string();
    EXPECT_EQ(*base, own);
    EXPECT_EQ(mode_of(own), 0700u);
    // Someone else's link in its place is never followed.
    fs::remove(own);
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", own);
    EXPECT_FALSE(private_base());
    // The refusal must also reach freeze_screens, whose folder lies below the same base. The
    // link's target staying empty shows that nothing was written through it on the way to the
    // error.
    auto r = freeze_screens(temp_dir(), two_screens(), std::vector<uint32_t>{1, 2});
    ASSERT_FALSE(r);
    EXPECT_TRUE(english([&] { return freeze_screens(temp_dir(), {}, std::nullopt); }).error().to_string().starts_with("Couldn't create "));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(FreezeFixture, TheFixtureSitsAtTheFirstScreensTopLeftAtItsScale) {
    write_file(dir / "fixture.png", png_bytes(800, 600));
    env.set("TOVRA_CAPTURE_FIXTURE", (dir / "fixture.png").c_str());
    ScreenInfo first;
    first.frame = {0, 0, 1280, 800};
    first.display_id = 5;
    struct Case {
        const char* scale;
        double expect;
    } cases[] = {{"2", 2}, {"0", 1}, {"-1", 1}, {"abc", 1}, {"1.5x", 1}, {nullptr, 1}};
    for (const auto& c : cases) {
        env.set("TOVRA_CAPTURE_FIXTURE_SCALE", c.scale);
        // Two screens go in but one result comes out, since the fixture stands for a single
        // capture placed on the first screen.
        auto r = freeze_screens(temp_dir(), {first, first}, std::vector<uint32_t>{5});
        ASSERT_TRUE(r) << r.error().to_string();
        ASSERT_EQ(r->size(), 1u);
        const FrozenScreen& f = r->front();
        const double w = 800 / c.expect, h = 600 / c.expect;
        EXPECT_EQ(f.scale, c.expect) << (c.scale ? c.scale : "unset");
        // The y axis points up, so touching the top edge means y = 800 - h. At scale 2 the 800×600
        // image covers 400×300 points and sits at y = 500; at scale 1 it sits at y = 200.
        EXPECT_EQ(f.frame, (Rect{0, 800 - h, w, h}));
        EXPECT_EQ(f.visible_frame, f.frame);
        EXPECT_EQ(f.display_id, 5u);
        EXPECT_TRUE(f.window_rects.empty());
    }
    // No screen at all: at the origin, display 0.
    auto none = freeze_screens(temp_dir(), {}, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->front().frame, (Rect{0, 0, 800, 600}));
    EXPECT_EQ(none->front().display_id, 0u);
}

TEST_F(FreezeFixture, AFixtureThatIsNoPngOrMissingFails) {
    english([&] {
        // The text is longer than 24 bytes, so it is rejected for its content and not for being
        // too short.
        write_file(dir / "fixture.txt", "plain text that is long enough to look like a header");
        env.set("TOVRA_CAPTURE_FIXTURE", (dir / "fixture.txt").c_str());
        EXPECT_EQ(freeze_screens(temp_dir(), {}, std::nullopt).error().to_string(),
                  (dir / "fixture.txt").string() + " isn't a PNG image");
        env.set("TOVRA_CAPTURE_FIXTURE", (dir / "missing.png").c_str());
        EXPECT_TRUE(freeze_screens(temp_dir(), {}, std::nullopt)
                        .error()
                        .to_string()
                        .starts_with("Couldn't read " + (dir / "missing.png").string() + ": "));
    });
}

TEST_F(FreezeFixture, OneHelperRunWritesEveryDisplayInTheActiveListsOrder) {
    write_file(dir / "a.png", png_bytes(80, 60));  // display 1 at scale 2
    write_file(dir / "b.png", png_bytes(20, 10));  // display 2 at scale 1
    // The options -x, -t and png take $1 to $3, which leaves $4 and $5 for the output paths. The
    // arguments are appended to the log, so a second helper run would add a line and break the
    // comparison at the end.
    stub("echo \"$@\" >> " + (dir / "args").string() + "\ncp " + (dir / "a.png").string() + " \"$4\"\ncp " +
         (dir / "b.png").string() + " \"$5\"\n");
    auto screens = two_screens();
    std::swap(screens[0], screens[1]);  // Qt's order need not be the display list's
    auto r = freeze_screens(temp_dir(), screens, std::vector<uint32_t>{1, 2});
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 2u);
    // Results follow the order of the screens passed in, while file numbers follow the display
    // list. Display 2 comes first here yet owns screen-1.png, at 20 / 20 = 1; display 1 owns
    // screen-0.png, at 80 / 40 = 2.
    EXPECT_EQ((*r)[0].display_id, 2u);
    EXPECT_EQ((*r)[0].png_path.filename(), "screen-1.png");
    EXPECT_EQ((*r)[0].scale, 1);
    EXPECT_EQ((*r)[1].png_path.filename(), "screen-0.png");
    EXPECT_EQ((*r)[1].scale, 2);
    const fs::path folder = temp_dir();
    EXPECT_EQ(read_file(dir / "args"),
              "-x -t png " + (folder / "screen-0.png").string() + " " + (folder / "screen-1.png").string() + "\n");
}

TEST_F(FreezeFixture, HelperFailuresCarryTheExitStatusAndItsTrimmedStandardError) {
    english([&] {
        // The message is wrapped in spaces and an extra line break, all of which must be gone from
        // the reported error.
        stub("echo '  no permission to read the screen \n' >&2\nexit 3\n");
        EXPECT_EQ(freeze_screens(temp_dir(), two_screens(), std::vector<uint32_t>{1, 2}).error().to_string(),
                  "Couldn't capture the screen (exit status: 3): no permission to read the screen");
        // Success, but the second display's file is missing.
        write_file(dir / "a.png", png_bytes(40, 30));
        // The stub writes only $4 and exits with 0 without printing anything. A zero status is
        // thus not enough: each requested file must exist, and the error text ends right after the
        // colon because standard error was empty.
        stub("cp " + (dir / "a.png").string() + " \"$4\"\n");
        EXPECT_EQ(freeze_screens(temp_dir(), two_screens(), std::vector<uint32_t>{1, 2}).error().to_string(),
                  "Couldn't capture the screen (exit status: 0): ");
        // No display list, or an empty one.
        EXPECT_EQ(freeze_screens(temp_dir(), two_screens(), std::nullopt).error().to_string(), "No active display found");
        EXPECT_EQ(freeze_screens(temp_dir(), two_screens(), std::vector<uint32_t>{}).error().to_string(),
                  "No active display found");
        // No helper anywhere.
        env.set("PATH", (dir / "empty").c_str());
        auto none = freeze_screens(temp_dir(), two_screens(), std::vector<uint32_t>{1, 2});
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message(), "Couldn't start screencapture");
    });
}

// Runs the built helper itself in place of a stub, to check that it keeps the same contract the
// stubs imitate. The time limit stops a helper that hangs from blocking the test run.
TEST_F(FreezeFixture, TheRealHelperGrabsEachScreenIntoNewPrivateFiles) {
    const fs::path out = dir / "grab.png";
    util::SpawnOptions o;
    o.argv = {TOVRA_SCREENCAPTURE, "-x", "-t", "png", out.string()};
    o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    o.pipe_stderr = true;
    o.time_limit = std::chrono::seconds(20);
    auto r = util::run(o);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->status.success()) << r->stderr_text;
    auto size = png_size(read_file(out));
    ASSERT_TRUE(size);
    EXPECT_GT(size->first, 0u);
    EXPECT_EQ(mode_of(out), 0600u);
    // An existing file is never replaced, nor two screens asked of one.
    r = util::run(o);
    EXPECT_EQ(r->status.code, 1);
    EXPECT_NE(r->stderr_text.find("File exists"), std::string::npos) << r->stderr_text;
    // The offscreen platform offers one screen, so a second output path has no display to fill it
    // and the whole call fails.
    o.argv = {TOVRA_SCREENCAPTURE, "-x", "-t", "png", (dir / "1.png").string(), (dir / "2.png").string()};
    r = util::run(o);
    EXPECT_EQ(r->status.code, 1);
    EXPECT_NE(r->stderr_text.find("the display has 1"), std::string::npos) << r->stderr_text;
    o.argv = {TOVRA_SCREENCAPTURE, "-t", "jpg", (dir / "3.png").string()};
    EXPECT_EQ(util::run(o)->status.code, 1);
}

TEST_F(FreezeFixture, AScreenImageOverTheSizeLimitIsRefusedBeforeDecoding) {
    // A PNG header of 20000×20000 (400 megapixels; its pixels are never read).
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {20000u, 20000u})
        for (int shift : {24, 16, 8, 0}) header += static_cast<char>((v >> shift) & 0xff);
    header += std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
    write_file(dir / "huge.png", header);
    env.set("TOVRA_CAPTURE_FIXTURE", (dir / "huge.png").c_str());
    auto r = english([&] { return freeze_screens(temp_dir(), {}, std::nullopt); });
    ASSERT_FALSE(r);
    // The file ends after its header chunk and holds no image data, so an error that names the
    // size can only come from the header.
    EXPECT_EQ(r.error().to_string(), "The image is too large to recognize (20000×20000)");
}
