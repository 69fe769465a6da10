// Message texts of FidlError and the system errors embedded in them. Each
// message layout is spelled once, in the message_of() overload for its kind.
#include "collect/fidl_error.h"

#include <cerrno>
#include <cstring>

#include "collect/render.h"

namespace kelvane {

namespace {

// Category names of the system's error numbers; numbers not listed are
// "Uncategorized".
struct ErrorKindName {
  int code;
  std::string_view kind;
};

// Searched linearly, first match wins; several codes may share one name, as EACCES and EPERM do,
// and the EWOULDBLOCK entry is compiled only where it is a distinct code from EAGAIN, so no code
// is listed twice.
constexpr ErrorKindName kErrorKindNames[] = {
    {ENOENT, "NotFound"},
    {EACCES, "PermissionDenied"},
    {EPERM, "PermissionDenied"},
    {EISDIR, "IsADirectory"},
    {ENOTDIR, "NotADirectory"},
    {ELOOP, "FilesystemLoop"},
    {ENAMETOOLONG, "InvalidFilename"},
    {EINTR, "Interrupted"},
    {EINVAL, "InvalidInput"},
    {ENOMEM, "OutOfMemory"},
    {EEXIST, "AlreadyExists"},
    {EAGAIN, "WouldBlock"},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, "WouldBlock"},
#endif
    {ENOSPC, "StorageFull"},
    {EROFS, "ReadOnlyFilesystem"},
    {EBUSY, "ResourceBusy"},
    {EFBIG, "FileTooLarge"},
    {ENOTEMPTY, "DirectoryNotEmpty"},
    {EMLINK, "TooManyLinks"},
    {EXDEV, "CrossesDevices"},
    {ETXTBSY, "ExecutableFileBusy"},
    {ESPIPE, "NotSeekable"},
    {ESTALE, "StaleNetworkFileHandle"},
    {EDQUOT, "FilesystemQuotaExceeded"},
    {EDEADLK, "Deadlock"},
    {E2BIG, "ArgumentListTooLong"},
    {ENOSYS, "Unsupported"},
    {ETIMEDOUT, "TimedOut"},
    {EPIPE, "BrokenPipe"},
    {EINPROGRESS, "InProgress"},
    {ECONNREFUSED, "ConnectionRefused"},
    {ECONNRESET, "ConnectionReset"},
    {ECONNABORTED, "ConnectionAborted"},
    {ENOTCONN, "NotConnected"},
    {EADDRINUSE, "AddrInUse"},
    {EADDRNOTAVAIL, "AddrNotAvailable"},
    {ENETDOWN, "NetworkDown"},
    {ENETUNREACH, "NetworkUnreachable"},
    {EHOSTUNREACH, "HostUnreachable"},
};

// For example, ENOENT yields "NotFound", while a code absent from the table, such as 0, yields
// "Uncategorized".
std::string_view error_kind_name(int code) {
  for (const ErrorKindName& entry : kErrorKindNames) {
    if (entry.code == code) return entry.kind;
  }
  return "Uncategorized";
}

// strerror_r comes in two forms (GNU returns the text, XSI fills the buffer and
// returns 0); these overloads accept whichever the C library declares.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) {
  // GNU form: the returned pointer may be a static string rather than the buffer, so it is used as
  // given.
  return text;
}
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) {
  // XSI form: a nonzero return means the buffer may hold no text, so null sends the caller to its
  // fallback.
  return rc == 0 ? buffer : nullptr;
}

std::string error_description(int code) {
  char buffer[256];
  // Cleared first so that a call that reports success without writing still leaves an empty text,
  // which falls back below.
  buffer[0] = '\0';
  const char* text = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
  // Both a failed lookup and an empty text become "Unknown error <code>", e.g. "Unknown error
  // 9999" for code 9999.
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  // Copied into the returned string before the local buffer goes out of scope.
  return text;
}

// "<head>\n<first_label>\n<first>\n<second_label>\n<second>", the layout shared
// by the duplicate errors that carry two records.
template <class Record>
std::string duplicate_pair(std::string_view head, std::string_view first_label, const Record& first,
                           std::string_view second_label, const Record& second) {
  std::string out;
  out.append(head).append("\n").append(first_label).append("\n");
  // render appends each record directly to out, so the labels and records stay in the order of the
  // layout above.
  render(out, first);
  out.append("\n").append(second_label).append("\n");
  render(out, second);
  return out;
}

// "<head>\n<record>", for the duplicates that show only the earlier record.
template <class Record>
std::string duplicate_single(std::string_view head, const Record& record) {
  std::string out;
  out.append(head).append("\n");
  render(out, record);
  return out;
}

std::string message_of(const errors::UnexpectedNode& e) {
  std::string out = "Unexpected Node: ";
  // For a label of "interface" this gives "Unexpected Node: <rule name> in 'interface'!".
  out.append(rule_name(e.rule)).append(" in '").append(e.label).append("'!");
  return out;
}

std::string message_of(const errors::FileParseFailed& e) {
  std::string out = "Could not parse file: ";
  append_quoted_path(out, e.path);
  return out;
}

std::string message_of(const errors::SourceParseFailed& e) {
  std::string out = "Could not parse source string: ";
  append_quoted_text(out, e.source);
  return out;
}

std::string message_of(const errors::FileReadFailed& e) {
  // Embeds the compact Os { ... } or Error { ... } form of the I/O error.
  return "Could not read file: " + e.io.compact();
}

std::string message_of(const errors::InternalBug& e) {
  return "This error means the program has a bug: " + e.text;
}

std::string message_of(const errors::DuplicateInterface& e) {
  return duplicate_pair("The Interface: 'TODO' already exists!", "First Interface", e.first,
                        "Second Interface", e.second);
}

std::string message_of(const errors::DuplicateField& e) {
  // Only the name is shown; the two views and the list in the payload are not part of the text.
  return "The Field: '" + e.name + "' already exists!";
}

std::string message_of(const errors::DuplicateStructure& e) {
  return duplicate_pair("The Struct: 'TODO' already exists.", "First Struct", e.first,
                        "Second Struct", e.second);
}

std::string message_of(const errors::DuplicateAttribute& e) {
  return duplicate_pair("The attribute: 'TODO' already exists.", "First Attribute", e.first,
                        "Second Attribute", e.second);
}

std::string message_of(const errors::DuplicateTypeDef& e) {
  return duplicate_pair("The typedef: 'TODO' already exists.", "First typedef", e.first,
                        "Second typedef", e.second);
}

std::string message_of(const errors::DuplicateVersion& e) {
  // The record is the version the container already held; the rejected second block is not in the
  // payload.
  return duplicate_single("The Version: 'TODO' already exists.", e.record);
}

// The method duplicate labels its records "Struct"; that is the message as users know it.
std::string message_of(const errors::DuplicateMethod& e) {
  return duplicate_pair("The Method: 'TODO' already exists.", "First Struct", e.first,
                        "Second Struct", e.second);
}

std::string message_of(const errors::DuplicatePackage& e) {
  return duplicate_single("The Package: 'TODO' already exists.", e.record);
}

std::string message_of(const errors::DuplicateEnumeration& e) {
  return duplicate_pair("The Enumeration: 'TODO' already exists.", "First Enum", e.first,
                        "Second Enum", e.second);
}

std::string message_of(const errors::IntegerConversionFailed& e) {
  return "Could not convert '" + e.text + "' to an Integer.";
}

std::string message_of(const errors::DuplicateEnumValue& e) {
  return duplicate_pair("The Enum Value: 'TODO' already exists.", "First Enum Value", e.first,
                        "Second Enum Value", e.second);
}

std::string message_of(const errors::DuplicateTypeCollection& e) {
  return duplicate_pair("The Type Collection: 'TODO' already exists.", "First Type Collection",
                        e.first, "Second Type Collection", e.second);
}

std::string message_of(const errors::TypeCollectionNameMissing& e) {
  // The payload text follows on its own line after the fixed sentence.
  return "The Type collection requires a name\n" + e.text;
}

}  // namespace

IoError IoError::from_errno(int code) {
  IoError e;
  // Form::Os makes compact() print the code and listing_message() append it.
  e.form = Form::Os;
  e.code = code;
  // Kind and description are resolved once here, so later rendering makes no further system calls.
  e.kind = error_kind_name(code);
  e.message = error_description(code);
  return e;
}

namespace {
// An error we detect ourselves, rendered in the Error { kind, message } form.
IoError custom_io_error(std::string_view kind, std::string_view message) {
  IoError e;
  e.form = IoError::Form::Custom;
  // code stays 0; Form::Custom keeps compact() and listing_message() from showing it.
  e.kind = std::string(kind);
  e.message = std::string(message);
  return e;
}
}  // namespace

IoError IoError::invalid_data() {
  return custom_io_error("InvalidData", "stream did not contain valid UTF-8");
}

IoError IoError::nul_in_path() {
  return custom_io_error("InvalidInput", "file name contained an unexpected NUL byte");
}

IoError IoError::not_regular_file() {
  return custom_io_error("InvalidInput", "not a regular file");
}

std::string IoError::compact() const {
  std::string out;
  // Only the Os form carries a code; in both forms the message is quoted by append_quoted_text
  // while the kind is written bare.
  if (form == Form::Os) {
    out.append("Os { code: ").append(std::to_string(code)).append(", ");
  } else {
    out.append("Error { ");
  }
  out.append("kind: ").append(kind).append(", message: ");
  append_quoted_text(out, message);
  out.append(" }");
  return out;
}

std::string IoError::listing_message() const {
  // Custom errors return their message alone; an Os error with code 2 gives "<description> (os
  // error 2)".
  if (form != Form::Os) return message;
  return message + " (os error " + std::to_string(code) + ")";
}

std::string FidlError::message() const {
  // std::visit picks the message_of overload matching the payload's alternative, so every
  // alternative of ErrorPayload needs an overload in this file or this line does not compile.
  return std::visit([](const auto& e) { return message_of(e); }, *payload_);
}

const ParseFailure* FidlError::parse_failure() const {
  // The returned pointer points into this error's boxed payload and stays valid only until the
  // error is assigned to or destroyed.
  if (const auto* e = std::get_if<errors::FileParseFailed>(payload_.get())) return &e->failure;
  if (const auto* e = std::get_if<errors::SourceParseFailed>(payload_.get())) return &e->failure;
  return nullptr;
}

}  // namespace kelvane
