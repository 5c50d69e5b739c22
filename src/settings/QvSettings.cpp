#include "settings/QvSettings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/Log.h"
#include "platform/storage/SettingsDirectory.h"
#include "platform/text/Utf8.h"

namespace {

constexpr const char* kPasswordKey = "PASSWORD";
constexpr const char* kSaslPasswordKey = "SASLPASS";
// What the file records for a secret kept in the secret store.
constexpr const char* kInSecretService = "secret-service";

bool IsSecretKey(const char* key) {
  return std::strcmp(key, kPasswordKey) == 0 || std::strcmp(key, kSaslPasswordKey) == 0;
}

// A key not set yet is the usual case, not a fault: the caller's default
// applies. A value of the wrong type was reported by the file already.
bool Found(const TypedKeyFile& node, const char* key, TypedKeyFile::Result result) {
  if (result == TypedKeyFile::Result::NotSet)
    Log(LogLevel::kTrace, "settings: %s not set, using the default", key);
  else if (result == TypedKeyFile::Result::Unreadable)
    Log(LogLevel::kWarning, "settings: cannot read %s from %s, using the default", key, node.Path());
  return result == TypedKeyFile::Result::Found;
}

bool Written(const TypedKeyFile& node, const char* key, bool ok) {
  if (!ok) Log(LogLevel::kWarning, "settings: cannot save %s in %s", key, node.Path());
  return ok;
}

// Cut between characters: a field never ends in half a UTF-8 sequence.
void CopyCut(const std::string& text, char* value, size_t size) {
  size_t len = Utf8CutLength(text.data(), text.size(), size - 1);
  std::memcpy(value, text.data(), len);
  value[len] = '\0';
}

}  // namespace

QvSettings::QvSettings(const char* name) : secrets_(DefaultSecretStore()) { Init(name); }

QvSettings::QvSettings(const char* name, SecretStore* secrets) : secrets_(secrets) { Init(name); }

void QvSettings::Init(const char* name) {
  std::snprintf(fileName_, sizeof fileName_, "%s", name);

  char dir[4096];
  std::string path;
  if (SettingsDirectory::Find(dir, sizeof dir)) path = std::string(dir) + "/" + fileName_;
  if (path.empty())
    Log(LogLevel::kWarning, "settings: no settings directory found, using the defaults");
  else
    Log(LogLevel::kInfo, "Settings file: %s", path.c_str());
  char fits[512];
  if (SettingsDirectory::PathFor(fileName_, fits, sizeof fits)) {
    TypedKeyFile file(fits);
    file.CreateIfMissing();
    file.Check();
  }
}

QvSettings::~QvSettings() = default;

bool QvSettings::OpenNode(std::unique_ptr<TypedKeyFile>* node) {
  node->reset();
  char path[512];
  if (SettingsDirectory::PathFor(fileName_, path, sizeof path)) {
    auto file = std::make_unique<TypedKeyFile>(path);
    if (file->Exists()) {
      *node = std::move(file);
      return true;
    }
  }
  Log(LogLevel::kWarning, "settings: cannot open the settings file %s", fileName_);
  return false;
}

bool QvSettings::GetString(const char* key, char* value, size_t size) {
  if (IsSecretKey(key)) return GetSecret(key, value, size);
  std::unique_ptr<TypedKeyFile> node;
  if (size == 0 || !OpenNode(&node)) return false;
  TypedValue read;
  if (!Found(*node, key, node->ReadKind(key, TypedKind::String, &read))) return false;
  CopyCut(read.text, value, size);
  return true;
}

bool QvSettings::SetString(const char* key, const char* value) {
  if (IsSecretKey(key)) return SetSecret(key, value);
  std::unique_ptr<TypedKeyFile> node;
  if (!OpenNode(&node)) return false;
  return Written(*node, key, node->Write(key, TypedValue::String(value)));
}

bool QvSettings::GetInt(const char* key, int32* value) {
  std::unique_ptr<TypedKeyFile> node;
  if (!OpenNode(&node)) return false;
  TypedValue read;
  if (!Found(*node, key, node->ReadKind(key, TypedKind::Int32, &read))) return false;
  *value = read.int32Value;
  return true;
}

bool QvSettings::SetInt(const char* key, int32 value) {
  std::unique_ptr<TypedKeyFile> node;
  if (!OpenNode(&node)) return false;
  return Written(*node, key, node->Write(key, TypedValue::Int32(value)));
}

bool QvSettings::GetUInt32(const char* key, uint32* value) {
  std::unique_ptr<TypedKeyFile> node;
  if (!OpenNode(&node)) return false;
  TypedValue read;
  if (!Found(*node, key, node->ReadKind(key, TypedKind::UInt32, &read))) return false;
  *value = read.uint32Value;
  return true;
}

bool QvSettings::SetUInt32(const char* key, uint32 value) {
  std::unique_ptr<TypedKeyFile> node;
  if (!OpenNode(&node)) return false;
  return Written(*node, key, node->Write(key, TypedValue::UInt32(value)));
}

bool QvSettings::GetPassword(char* value, size_t size) { return GetSecret(kPasswordKey, value, size); }

bool QvSettings::SetPassword(const char* value) { return SetSecret(kPasswordKey, value); }

bool QvSettings::GetSecret(const char* key, char* value, size_t size) {
  std::unique_ptr<TypedKeyFile> node;
  if (size == 0 || !OpenNode(&node)) return false;
  TypedValue read;
  if (!Found(*node, key, node->Read(key, &read))) return false;
  if (read.kind == TypedKind::Secret) {
    if (secrets_ != nullptr && secrets_->Lookup(key, value, size)) return true;
    Log(LogLevel::kWarning, "settings: cannot read %s from the secret store, using the default", key);
  } else if (read.kind == TypedKind::String) {
    CopyCut(read.text, value, size);
    MarkPlainFallback();
    return true;
  } else {
    Log(LogLevel::kWarning, "%s: %s has type %s, not string; not used", node->Path(), key,
        TypedKindName(read.kind));
  }
  return false;
}

bool QvSettings::SetSecret(const char* key, const char* value) {
  return RecordSecret(key, value, KeepSecret(secrets_, key, value));
}

bool QvSettings::RecordSecret(const char* key, const char* value, SecretAnswer answer) {
  std::unique_ptr<TypedKeyFile> node;
  if (!OpenNode(&node)) return false;
  bool written;
  if (value == nullptr || *value == '\0') {
    // Nothing secret to keep; the store let go of an older one.
    written = node->Write(key, TypedValue::String(""));
    if (written) plainFallback_ = false;
  } else if (answer == SecretAnswer::kKept) {
    // Replaces a secret the file may still hold in the clear.
    written = node->Write(key, TypedValue::Secret(kInSecretService));
    if (written) plainFallback_ = false;
  } else if (answer == SecretAnswer::kRefused) {
    // A keyring runs and said no: never the clear text instead.
    Log(LogLevel::kWarning, "settings: the secret store did not keep %s; it is not saved", key);
    return false;
  } else {
    Log(LogLevel::kWarning, "settings: no secret store answered; %s is kept in %s", key, node->Path());
    written = node->Write(key, TypedValue::String(value));
    if (written) MarkPlainFallback();
  }
  return Written(*node, key, written);
}

void QvSettings::MarkPlainFallback() {
  plainFallback_ = true;
  if (!noticeGiven_) noticeDue_ = true;
}

bool QvSettings::TakePlainFallbackNotice() {
  if (!noticeDue_) return false;
  noticeDue_ = false;
  noticeGiven_ = true;
  return true;
}
