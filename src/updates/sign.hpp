#pragma once
// Release signatures of app bundles. A signed bundle carries, in
// Contents/_CodeSignature, a manifest with the SHA-256 of every file of the
// bundle and a detached Ed25519 signature over that manifest with the
// signer's public key. A key's id (ten upper-case hex digits of the SHA-256
// of the public key) names the signer, as a team id does. The app trusts only
// the public keys compiled into it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tovra::updates::sign {

namespace fs = std::filesystem;

using PublicKey = std::array<uint8_t, 32>;

inline constexpr std::string_view SIGNATURE_DIR = "Contents/_CodeSignature";
inline constexpr std::string_view MANIFEST_FILE = "Contents/_CodeSignature/manifest";
inline constexpr std::string_view SIGNATURE_FILE = "Contents/_CodeSignature/signature";

// 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

std::string key_id(const PublicKey& key);
// 64 hex digits.
Result<PublicKey> parse_public_key(std::string_view hex);
std::string public_key_hex(const PublicKey& key);

// The keys compiled in (TOVRA_RELEASE_PUBLIC_KEYS at build time), plus those
// a test added.
std::vector<PublicKey> trusted_keys();
// Whether the key is one of those, compared in full: a key id is short
// enough that another key can be made to share it.
bool is_trusted(const PublicKey& key);
void trust_key_for_tests(const PublicKey& key);
void clear_test_keys();

// A new Ed25519 key pair: the private key as PEM (PKCS#8) and its public key.
struct KeyPair {
    std::string private_pem;
    PublicKey public_key;
};
Result<KeyPair> generate_key();
Result<PublicKey> public_key_of(std::string_view private_pem);

// The manifest text of a bundle: every regular file and symbolic link below
// it except the manifest and the signature themselves, sorted by path.
Result<std::string> bundle_manifest(const fs::path& bundle);
// Writes the manifest and its signature into the bundle.
Status sign_bundle(const fs::path& bundle, std::string_view private_pem);

// How a file below a bundle is reached: a regular file with no symbolic
// link on the way, missing, or something else (a link, a folder, a device,
// a pipe). What a bundle states about itself is read only from the first.
enum class Reach { Regular, Missing, Other };
Reach reach_in_bundle(const fs::path& bundle, std::string_view rel);

// The signer's key id as the bundle states it, without checking anything
// else; none when the bundle carries no signature.
Result<std::optional<std::string>> signer_of(const fs::path& bundle);

struct Verdict {
    enum class Kind { Valid, Unsigned, Invalid } kind = Kind::Invalid;
    std::string key_id;  // Valid
    PublicKey key{};     // Valid: the key that made the signature
    std::string reason;  // Invalid: what does not match
};
// Checks the signature over the manifest and every file against it; does not
// decide whether the signer is trusted.
Verdict verify_bundle(const fs::path& bundle);

}  // namespace tovra::updates::sign
