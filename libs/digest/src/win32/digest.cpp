// Platform seam for Windows: MD5 through CNG.
#include <windows.h>
#include <bcrypt.h>

#include <new>

#include "platform_digest.hpp"

namespace platform {
namespace {

// bcrypt.dll is no KnownDLL: imported by name, a copy lying beside a downloaded
// program would be loaded in its place. It is loaded from System32 only, and its
// functions are taken from that module.
struct Cng {
  HMODULE module = nullptr;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) close_algorithm = nullptr;
  decltype(&BCryptCreateHash) create_hash = nullptr;
  decltype(&BCryptHashData) hash_data = nullptr;
  decltype(&BCryptFinishHash) finish_hash = nullptr;
  decltype(&BCryptDestroyHash) destroy_hash = nullptr;
};

template <typename Function>
bool find(HMODULE module, const char* name, Function& out) {
  out = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return out != nullptr;
}

// Fills `cng` from System32's bcrypt.dll and opens MD5; the system's error otherwise.
DWORD open_cng(Cng& cng) {
  cng.module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (cng.module == nullptr) return GetLastError();
  decltype(&BCryptOpenAlgorithmProvider) open_algorithm = nullptr;
  if (!find(cng.module, "BCryptOpenAlgorithmProvider", open_algorithm) ||
      !find(cng.module, "BCryptCloseAlgorithmProvider", cng.close_algorithm) ||
      !find(cng.module, "BCryptCreateHash", cng.create_hash) || !find(cng.module, "BCryptHashData", cng.hash_data) ||
      !find(cng.module, "BCryptFinishHash", cng.finish_hash) ||
      !find(cng.module, "BCryptDestroyHash", cng.destroy_hash)) {
    return GetLastError();
  }
  const NTSTATUS status = open_algorithm(&cng.algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0);
  return status == 0 ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

void close_cng(Cng* cng) {
  if (cng->algorithm != nullptr) cng->close_algorithm(cng->algorithm, 0);
  if (cng->module != nullptr) FreeLibrary(cng->module);
  delete cng;
}

}  // namespace

Md5Algorithm::Md5Algorithm() {
  Cng* cng = new (std::nothrow) Cng;
  if (cng == nullptr) {
    error_ = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  error_ = open_cng(*cng);
  if (error_ == ERROR_SUCCESS) {
    handle_ = cng;
  } else {
    close_cng(cng);
  }
}

Md5Algorithm::~Md5Algorithm() {
  if (handle_ != nullptr) close_cng(static_cast<Cng*>(handle_));
}

Md5::Md5(const Md5Algorithm& algorithm) {
  const Cng* cng = static_cast<const Cng*>(algorithm.handle());
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (cng != nullptr && cng->create_hash(cng->algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    state_ = hash;
    functions_ = cng;
  }
  failed_ = state_ == nullptr;
}

Md5::~Md5() {
  if (state_ != nullptr) static_cast<const Cng*>(functions_)->destroy_hash(state_);
}

void Md5::update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes a 32-bit length: feed large inputs in pieces.
  while (!failed_ && !bytes.empty()) {
    const ULONG piece = static_cast<ULONG>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    failed_ = static_cast<const Cng*>(functions_)->hash_data(state_, const_cast<PUCHAR>(bytes.data()), piece, 0) != 0;
    bytes = bytes.subspan(piece);
  }
}

std::optional<Md5Digest> Md5::finish() {
  Md5Digest digest{};
  const bool ok =
      !failed_ &&
      static_cast<const Cng*>(functions_)->finish_hash(state_, digest.data(), static_cast<ULONG>(digest.size()), 0) ==
          0;
  failed_ = true;  // spent: CNG allows no more data after the finish
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace platform
