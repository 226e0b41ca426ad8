/*
 * Builds a text that lists the contents of an app bundle, signs it with an Ed25519 key and later
 * checks a bundle against it. Signing and checking share manifest_text, which walks the tree
 * through bundle_entries, so the same files must give the same bytes both times. sign_bundle
 * stores the text and a one-line signature in the bundle; verify_bundle first checks the stored
 * text by its signature, then compares it with a freshly built one. The key for that check comes
 * from the bundle itself, so trust is a separate question, answered by is_trusted. The list of
 * test keys is shared state, kept under a mutex.
 */
#include "updates/sign.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "util/encoding.hpp"
#include "util/fs.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

#ifndef TOVRA_RELEASE_PUBLIC_KEYS
#define TOVRA_RELEASE_PUBLIC_KEYS ""
#endif

namespace tovra::updates::sign {

namespace {

// Part of the signed bytes. verify_bundle rebuilds the text with this same line, so changing it
// makes bundles signed earlier fail the comparison.
constexpr std::string_view MANIFEST_HEADER = "tovra-bundle-manifest 1\n";
// The two files read whole: a signature line is some 200 bytes; a manifest
// line per file, well under 1 KiB each.
constexpr uint64_t MAX_SIGNATURE_BYTES = 4096;
// 64 MiB: at 1 KiB a line that is room for 65,536 files.
constexpr uint64_t MAX_MANIFEST_BYTES = uint64_t{64} << 20;

// The cause becomes the root of the error and the message is wrapped around it as context.
std::unexpected<Error> failed(std::string message, std::string cause) {
    return fail(Error(std::move(cause)).context(std::move(message)));
}

// Guards test_keys. trusted_keys takes it too, so is_trusted must not be called with it held: the
// mutex isn't recursive.
std::mutex test_keys_mu;
std::vector<PublicKey> test_keys;

// Lower case, high half of the byte first: 0xA7 gives "a7". The manifest compares digests as text,
// so the case must not change.
std::string hex_of(const uint8_t* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Takes both cases but no separators or spaces; an odd length or any other character gives none.
// Empty input gives an empty vector rather than none, so callers check the length they need.
std::optional<std::vector<uint8_t>> bytes_of_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::vector<uint8_t> out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}


// The SHA-256 of a regular file, read in pieces: a file of any size takes
// the same little memory. Never through a link.
Result<std::string> sha256_of_file(const fs::path& path) {
    // O_NOFOLLOW makes the open fail if the path has become a link since bundle_entries looked at
    // it. It covers the last part of the path only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errno_error(errno));
    struct stat st {};
    // Asked of the open descriptor, not of the path, so the answer is about the very file that is
    // read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(tr("不是普通文件", "not a regular file"));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return fail("SHA-256");
    }
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        // A signal came before any data was read; nothing is lost by reading again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept before close, which may set errno itself.
            const int err = errno;
            ::close(fd);
            return fail(errno_error(err));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    uint8_t d[SHA256_DIGEST_LENGTH];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), d, &len) != 1 || len != sizeof d) return fail("SHA-256");
    return hex_of(d, sizeof d);
}

// A small file of the signature read whole, when it is no larger than `limit`.
Result<std::string> read_small(const fs::path& path, uint64_t limit) {
    struct stat st {};
    // The size is checked before the read so that an oversized file is never loaded. When lstat
    // fails, the read below is left to report the problem.
    if (::lstat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > limit)
        return fail(trf("文件超过 {} 字节", "larger than {} bytes", limit));
    auto text = util::read_file(path);
    if (!text) return fail(text.error().error);
    return std::move(*text);
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdFree>;

Result<Pkey> load_private(std::string_view pem) {
    // The BIO reads straight from the caller's memory without copying it, so pem must stay alive
    // until the key is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return fail("BIO_new_mem_buf");
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold other kinds of key, such as RSA. They are refused here because raw_public and
    // the signing code count on Ed25519's fixed sizes.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return fail(tr("不是 Ed25519 私钥（PEM）", "Not an Ed25519 private key (PEM)"));
    return key;
}

// Expects an Ed25519 key, whose raw public half is exactly the 32 bytes of PublicKey.
PublicKey raw_public(EVP_PKEY* key) {
    PublicKey out{};
    size_t len = out.size();
    EVP_PKEY_get_raw_public_key(key, out.data(), &len);
    return out;
}

// Files below the bundle, by path relative to it: regular files by content,
// symbolic links by their target. The manifest and the signature are left out.
Result<std::map<std::string, std::string>> bundle_entries(const fs::path& bundle) {
    // The map keeps names in byte order, whatever order the file system lists them in. Without
    // that, the same bundle could give different manifests on two machines.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With no options set, the walk doesn't descend through links to folders: such a link is one
    // entry, and what it points to is not listed.
    fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end;
    if (ec) return failed(trf("读不了 {}", "Couldn't read {}", util::path_text(bundle)), ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return failed(trf("读不了 {}", "Couldn't read {}", util::path_text(bundle)), ec.message());
        const fs::path rel = it->path().lexically_relative(bundle);
        const std::string name = rel.generic_string();
        // Only the two files that cannot list themselves: anything else put
        // beside them is as much part of the bundle as any other file.
        if (name == MANIFEST_FILE || name == SIGNATURE_FILE) continue;
        // The manifest has one entry per line, so a name with a break in it could read as two
        // entries.
        if (name.find('\n') != std::string::npos) return fail(trf("文件名里有换行：{}", "A file name holds a line break: {}", name));
        // The status of the entry itself, not of a link's target; the link branch below depends on
        // it.
        const auto st = it->symlink_status(ec);
        if (ec) return failed(trf("读不了 {}", "Couldn't read {}", name), ec.message());
        if (fs::is_symlink(st)) {
            // The hash is over the target's path as text, so the link may dangle. The "link:"
            // prefix keeps a link apart from a regular file whose content happens to be that same
            // path.
            out[name] = "link:" + sha256_hex(fs::read_symlink(it->path(), ec).string());
        } else if (fs::is_regular_file(st)) {
            auto digest = sha256_of_file(it->path());
            if (!digest) return fail(trf("读不了 {}", "Couldn't read {}", name));
            out[name] = std::move(*digest);
        } else if (!fs::is_directory(st)) {
            // Pipes, sockets and devices have no fixed content to hash, so one of them fails the
            // whole manifest. Folders pass without an entry of their own.
            return fail(trf("不是普通文件：{}", "Not a regular file: {}", name));
        }
    }
    return out;
}

// Header, then a "key" line, then one line per entry: digest, two spaces, path. The id is inside
// the signed text, so the manifest is tied to its signer's id. Any change of layout has to suit
// both sign_bundle and verify_bundle, which compare it byte for byte.
Result<std::string> manifest_text(const fs::path& bundle, const std::string& id) {
    auto entries = bundle_entries(bundle);
    if (!entries) return fail(entries.error());
    std::string text(MANIFEST_HEADER);
    text += "key " + id + "\n";
    for (const auto& [name, digest] : *entries) text += digest + "  " + name + "\n";
    return text;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
    return hex_of(d, sizeof d);
}

// The first 5 of the 32 digest bytes, which make ten hex digits. Upper case is part of the form:
// the id goes into the manifest and is compared there as text.
std::string key_id(const PublicKey& key) {
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(key.data(), key.size(), d);
    return util::ascii_upper(hex_of(d, 5));
}

// 64 hex digits make 32 bytes; anything shorter, longer or not hex is an error, never padded or
// cut.
Result<PublicKey> parse_public_key(std::string_view hex) {
    auto bytes = bytes_of_hex(hex);
    if (!bytes || bytes->size() != 32) return fail(trf("不是公钥：{}", "Not a public key: {}", hex));
    PublicKey k{};
    std::copy(bytes->begin(), bytes->end(), k.begin());
    return k;
}

std::string public_key_hex(const PublicKey& key) { return hex_of(key.data(), key.size()); }

// Returns a fresh copy, so the caller can go through it without holding the lock.
std::vector<PublicKey> trusted_keys() {
    std::vector<PublicKey> out;
    std::string_view list = TOVRA_RELEASE_PUBLIC_KEYS;
    size_t pos = 0;
    while (pos < list.size()) {
        // Splits at a comma or at a space. With "A, B" the piece between the comma and the space
        // is empty, fails to parse and is skipped, so both ways of separating keys work together.
        size_t end = list.find_first_of(", ", pos);
        if (end == std::string_view::npos) end = list.size();
        // An entry that doesn't parse is left out without an error, and the others still count.
        if (auto k = parse_public_key(list.substr(pos, end - pos))) out.push_back(*k);
        pos = end + 1;
    }
    std::lock_guard lock(test_keys_mu);
    out.insert(out.end(), test_keys.begin(), test_keys.end());
    return out;
}

bool is_trusted(const PublicKey& key) {
    const auto keys = trusted_keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void trust_key_for_tests(const PublicKey& key) {
    std::lock_guard lock(test_keys_mu);
    test_keys.push_back(key);
}

void clear_test_keys() {
    std::lock_guard lock(test_keys_mu);
    test_keys.clear();
}

Result<KeyPair> generate_key() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                     EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
        return fail(tr("生成密钥失败", "Couldn't generate a key"));
    Pkey key(raw);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher and no passphrase are given, so the PEM text holds the private key unencrypted;
    // whoever stores it must limit who can read it.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fail(tr("生成密钥失败", "Couldn't generate a key"));
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own buffer, which is freed on return, so the text is copied out
    // here.
    return KeyPair{std::string(data, static_cast<size_t>(len)), raw_public(key.get())};
}

Result<PublicKey> public_key_of(std::string_view private_pem) {
    auto key = load_private(private_pem);
    if (!key) return fail(key.error());
    return raw_public(key->get());
}

// No key id is filled in, so this text differs in its "key" line from the one that sign_bundle
// writes.
Result<std::string> bundle_manifest(const fs::path& bundle) { return manifest_text(bundle, ""); }

// Can be run again on a signed bundle: the old manifest and signature are not listed in the new
// manifest, and both are written anew.
Status sign_bundle(const fs::path& bundle, std::string_view private_pem) {
    auto key = load_private(private_pem);
    if (!key) return fail(key.error());
    const PublicKey pub = raw_public(key->get());
    // Built before anything is written, so a bundle that can't be read is left unchanged.
    auto manifest = manifest_text(bundle, key_id(pub));
    if (!manifest) return fail(manifest.error());
    MdCtx md(EVP_MD_CTX_new());
    std::array<uint8_t, 64> sig{};
    size_t sig_len = sig.size();
    // Ed25519 hashes internally, so the digest argument must stay null and the whole manifest goes
    // through a single call rather than in pieces.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(md.get(), sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(manifest->data()),
                       manifest->size()) != 1)
        return fail(tr("签名失败", "Signing failed"));
    std::error_code ec;
    fs::create_directories(bundle / SIGNATURE_DIR, ec);
    if (ec) return failed(trf("无法创建 {}", "Couldn't create {}", util::path_text(bundle / SIGNATURE_DIR)), ec.message());
    // No lock files beside them: they would be files the manifest does not list.
    const util::AtomicWriteOptions plain{.mode = 0600, .lock = false};
    // The signature goes last. If a first signing stops between the two writes, the bundle has no
    // signature file and counts as unsigned.
    if (auto w = util::save_atomic(bundle / MANIFEST_FILE, *manifest, plain); !w) return w;
    // "ed25519 " (8), the key (64), a space, the signature (128) and a line break: 202 bytes.
    // read_signature takes the line apart by these same positions.
    const std::string signature = "ed25519 " + public_key_hex(pub) + " " + hex_of(sig.data(), sig_len) + "\n";
    return util::save_atomic(bundle / SIGNATURE_FILE, signature, plain);
}

namespace {

struct SignatureFile {
    PublicKey key{};
    std::vector<uint8_t> signature;
};

// None: no signature file at all.
Result<std::optional<SignatureFile>> read_signature(const fs::path& bundle) {
    // Missing and unusable are kept apart: a missing file gives an empty value, which becomes
    // Unsigned, while a link or a folder in its place is an error, which becomes Invalid.
    const Reach reach = reach_in_bundle(bundle, SIGNATURE_FILE);
    if (reach == Reach::Missing) return std::optional<SignatureFile>{};
    if (reach == Reach::Other) return fail(tr("签名不是普通文件", "the signature isn't a regular file"));
    auto text = read_small(bundle / SIGNATURE_FILE, MAX_SIGNATURE_BYTES);
    if (!text) return fail(tr("读不了签名", "Couldn't read the signature"));
    std::string_view t = *text;
    if (!t.starts_with("ed25519 ")) return fail(tr("签名格式不对", "The signature isn't in the expected form"));
    t.remove_prefix(8);
    // The key ends at the first space. All that follows, less trailing line breaks, must be the
    // 128 hex digits of the signature, so extra text on the line is refused.
    const size_t space = t.find(' ');
    if (space == std::string_view::npos) return fail(tr("签名格式不对", "The signature isn't in the expected form"));
    auto key = parse_public_key(t.substr(0, space));
    std::string_view sig_hex = t.substr(space + 1);
    while (!sig_hex.empty() && (sig_hex.back() == '\n' || sig_hex.back() == '\r')) sig_hex.remove_suffix(1);
    auto sig = bytes_of_hex(sig_hex);
    if (!key || !sig || sig->size() != 64) return fail(tr("签名格式不对", "The signature isn't in the expected form"));
    return std::optional<SignatureFile>{SignatureFile{*key, std::move(*sig)}};
}

}  // namespace

Reach reach_in_bundle(const fs::path& bundle, std::string_view rel) {
    fs::path p = bundle;
    const fs::path parts(rel);
    // Checks the path one part at a time, because lstat on the full path would still follow links
    // in the folders before the last part. For Contents/_CodeSignature/signature, the first two
    // must be real folders and the third a regular file. The bundle path itself is not examined.
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        p /= *it;
        struct stat st {};
        // Only "no such file" counts as missing. Other failures, such as a folder that may not be
        // searched, give Other, so they are not taken for an absent file.
        if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT ? Reach::Missing : Reach::Other;
        const bool last = std::next(it) == parts.end();
        if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return Reach::Other;
    }
    return Reach::Regular;
}

Result<std::optional<std::string>> signer_of(const fs::path& bundle) {
    auto s = read_signature(bundle);
    if (!s) return fail(s.error());
    if (!*s) return std::optional<std::string>{};
    return std::optional<std::string>{key_id((*s)->key)};
}

// Works from cheap to costly: the signature file, the manifest, the signature over it, and only
// then the hashing of the whole bundle. Each step that fails ends the check with its own reason.
Verdict verify_bundle(const fs::path& bundle) {
    auto invalid = [](std::string reason) { return Verdict{Verdict::Kind::Invalid, {}, {}, std::move(reason)}; };
    auto s = read_signature(bundle);
    if (!s) return invalid(s.error().to_string());
    if (!*s) return Verdict{Verdict::Kind::Unsigned, {}, {}, {}};
    if (reach_in_bundle(bundle, MANIFEST_FILE) == Reach::Other)
        return invalid(tr("文件清单不是普通文件", "the file manifest isn't a regular file"));
    if (reach_in_bundle(bundle, MANIFEST_FILE) == Reach::Missing) return invalid(tr("没有文件清单", "the file manifest is missing"));
    auto stored = read_small(bundle / MANIFEST_FILE, MAX_MANIFEST_BYTES);
    if (!stored)
        return invalid(Error(std::string(stored.error().root_cause())).context(tr("读不了文件清单", "Couldn't read the file manifest")).to_string());
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, (*s)->key.data(), (*s)->key.size()));
    MdCtx md(EVP_MD_CTX_new());
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative value on
    // error, so only 1 is accepted.
    if (!key || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(md.get(), (*s)->signature.data(), (*s)->signature.size(),
                         reinterpret_cast<const unsigned char*>(stored->data()), stored->size()) != 1)
        return invalid(tr("签名与文件清单不符", "the signature doesn't match the file manifest"));
    const std::string id = key_id((*s)->key);
    // Rebuilt from the files as they are now, with the id of the key that just passed. An added,
    // removed or altered file changes the text, as does a "key" line naming another signer.
    auto actual = manifest_text(bundle, id);
    if (!actual) return invalid(actual.error().to_string());
    if (*actual != *stored) {
        // Name the first file that differs.
        std::string_view a = *actual, b = *stored;
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        // The search starts one before the difference, since that position may itself be a line
        // break. If the rebuilt line ends in "Foo" where the stored one has "Foobar", the two part
        // at the break after "Foo", and starting there would skip past that line.
        size_t line = a.rfind('\n', i == 0 ? 0 : i - 1);
        line = line == std::string_view::npos ? 0 : line + 1;
        size_t end = a.find('\n', line);
        std::string_view what = a.substr(line, end == std::string_view::npos ? std::string_view::npos : end - line);
        // For a regular file, 64 digest digits and two spaces come before the name. A shorter
        // line, such as the "key" line, is shown whole.
        if (what.size() > 66) what.remove_prefix(66);
        return invalid(trf("文件与签名的清单不符：{}", "a file doesn't match the signed manifest: {}", what));
    }
    return Verdict{Verdict::Kind::Valid, id, (*s)->key, {}};
}

}  // namespace tovra::updates::sign
