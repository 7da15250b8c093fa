// crypt32 of the stand-in: data protection for the simulated machine's current user. Each user
// name has a 32-byte key file <state>/crypt32/<hex of the name>.key, made on first use (folder
// 0700, file 0600) and used only while it is the process owner's own, reached without a link and
// closed to everyone else. A sealed blob is "WSDP1", a 12-byte nonce, the AES-256-GCM ciphertext
// and its 16-byte tag; the magic and the optional entropy are authenticated with it.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dpapi.h"
#include "windows.h"
#include "winsim/faults.hpp"
#include "winsim/machine.hpp"
#include "winsim/state.hpp"

namespace {

// The magic, nonce and tag add 5 + 12 + 16 = 33 bytes to the data, which is also the shortest blob
// that CryptUnprotectData accepts.
constexpr std::string_view kMagic = "WSDP1";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

// Closes the descriptor on every way out of user_key; a negative value, from a failed open, is
// left alone.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Makes a user name usable as a file name: "Bob" becomes "426f62", and a slash or dot in the name
// cannot alter the path. The unsigned loop variable keeps the shift from giving a negative index
// for bytes above 127.
std::string hex_of(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The mask 077 covers all group and other permissions: mode 0600 passes, while 0640 leaves 040 and
// fails.
bool owner_only(const struct stat& info, mode_t type) {
  return (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The current user's key, made when missing; nullopt (with the last error set) when it is not
// usable.
std::optional<Key> user_key() {
  auto machine = winsim::machine_info();
  if (!machine) {
    SetLastError(machine.error().code);
    return std::nullopt;
  }
  const auto folder = winsim::state_dir() / "crypt32";
  // An existing folder is fine here, since the check below decides whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  struct stat folder_info {};
  // lstat looks at the name itself, so a symbolic link shows up as a link and fails the S_IFDIR
  // test even when it points to a proper folder.
  if (::lstat(folder.c_str(), &folder_info) != 0 || !owner_only(folder_info, S_IFDIR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  const auto file = folder / (hex_of(machine->user_name) + ".key");
  Key key{};
  // O_EXCL lets just one caller create the file. Where the name exists already, the open fails and
  // the code goes on to read the existing key.
  Fd created{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (created.fd >= 0) {
    // A new key is returned only once it is written in full and flushed, because data sealed under
    // a key that was then lost could not be opened again. On failure the file is removed, so that
    // a partial key does not block later calls.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1 ||
        ::write(created.fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()) || ::fsync(created.fd) != 0) {
      ::unlink(file.c_str());
      SetLastError(ERROR_ACCESS_DENIED);
      return std::nullopt;
    }
    return key;
  }
  Fd existing{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  struct stat info {};
  // fstat examines the descriptor already open, so the checks and the read concern the same file
  // even if the name is replaced in between. The size must be exactly 32 bytes.
  if (existing.fd < 0 || ::fstat(existing.fd, &info) != 0 || !owner_only(info, S_IFREG) ||
      info.st_size != static_cast<off_t>(kKeySize) ||
      ::read(existing.fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  return key;
}

// A null blob or null data gives an empty view, so leaving out the entropy is the same as passing
// none. The view points into the caller's memory and must not outlive it.
std::string_view bytes_of(const DATA_BLOB* blob) {
  if (blob == nullptr || blob->pbData == nullptr) return {};
  return {reinterpret_cast<const char*>(blob->pbData), blob->cbData};
}

// Hands `bytes` to the caller in LocalAlloc memory.
BOOL give(std::string_view bytes, DATA_BLOB* out) {
  // The caller owns this memory and releases it with LocalFree. If allocation fails, the output
  // blob is not touched.
  auto* memory = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes.size()));
  if (memory == nullptr) return FALSE;
  if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
  out->pbData = memory;
  out->cbData = static_cast<DWORD>(bytes.size());
  return TRUE;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Seals (encrypt) or opens `input` into `output`; false when the tag does not match.
bool run_gcm(bool encrypt, const Key& key, const unsigned char* nonce, std::string_view entropy,
             std::string_view input, unsigned char* tag, std::string& output) {
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context) return false;
  int length = 0;
  // GCM adds no padding, so the output is exactly as long as the input.
  output.assign(input.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  // No nonce length is set, so OpenSSL's default for GCM applies: 12 bytes, which kNonceSize must
  // match.
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce, encrypt ? 1 : 0) != 1) {
    return false;
  }
  // A null output pointer marks the bytes as authenticated but not encrypted. Magic and entropy
  // must go in before the data, and in the same order for sealing and opening, or the tags would
  // differ.
  if (EVP_CipherUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kMagic.data()),
                       static_cast<int>(kMagic.size())) != 1 ||
      EVP_CipherUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(entropy.data()),
                       static_cast<int>(entropy.size())) != 1 ||
      EVP_CipherUpdate(context.get(), out, &length, in, static_cast<int>(input.size())) != 1) {
    return false;
  }
  // When opening, the expected tag must be set before the final step, because that step does the
  // comparison.
  if (!encrypt && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) return false;
  int tail = 0;
  // Until this succeeds, the opened bytes in output are unverified, so callers must not use them
  // after a false result.
  if (EVP_CipherFinal_ex(context.get(), out + length, &tail) != 1) return false;
  // When sealing, the tag exists only after the final step, so it is fetched last.
  return !encrypt || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
}

}  // namespace

extern "C" BOOL WINAPI CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR, DATA_BLOB* pOptionalEntropy, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                                        DWORD, DATA_BLOB* pDataOut) {
  if (pDataIn == nullptr || pDataOut == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Comes before user_key, so an injected failure creates no key file.
  if (auto fault = winsim::injected_fault("CryptProtectData")) {
    SetLastError(*fault);
    return FALSE;
  }
  auto key = user_key();
  if (!key) return FALSE;
  std::array<unsigned char, kNonceSize> nonce{};
  std::array<unsigned char, kTagSize> tag{};
  std::string sealed;
  // Each call draws a new nonce, since using one twice under the same key would break GCM. Sealing
  // the same data twice therefore gives different blobs.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1 ||
      !run_gcm(true, *key, nonce.data(), bytes_of(pOptionalEntropy), bytes_of(pDataIn), tag.data(), sealed)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // The order here must match the offsets in CryptUnprotectData. Ten bytes of data give 5 + 12 +
  // 10 + 16 = 43.
  std::string blob(kMagic);
  blob.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  blob += sealed;
  blob.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return give(blob, pDataOut);
}

extern "C" BOOL WINAPI CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                                          PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* pDataOut) {
  // Cleared before any check, so the caller finds a null description even when the call fails.
  if (ppszDataDescr != nullptr) *ppszDataDescr = nullptr;
  if (pDataIn == nullptr || pDataOut == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string_view blob = bytes_of(pDataIn);
  // The length test must come first: the subtractions below would wrap around for a blob under 33
  // bytes. Exactly 33 is valid and holds empty data.
  if (blob.size() < kMagic.size() + kNonceSize + kTagSize || !blob.starts_with(kMagic)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // A missing key is created here too; a blob sealed under a different key then fails at the tag
  // check.
  auto key = user_key();
  if (!key) return FALSE;
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kMagic.size());
  // The part between nonce and tag: for a blob of 43 bytes, 10 bytes starting at offset 17.
  std::string_view sealed = blob.substr(kMagic.size() + kNonceSize, blob.size() - kMagic.size() - kNonceSize - kTagSize);
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), blob.data() + blob.size() - kTagSize, kTagSize);
  std::string opened;
  // Altered bytes, other entropy and another user's key all show up as the same tag mismatch, so
  // they share one error code.
  if (!run_gcm(false, *key, nonce, bytes_of(pOptionalEntropy), sealed, tag.data(), opened)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return give(opened, pDataOut);
}
