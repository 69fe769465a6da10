// The diagnostic of a text that parses but fails collection: a duplicate
// name (E101 to E110, with the first declaration as related place), a
// number that does not convert (E120), a nameless type collection (E121) or
// an annotation without text (E122), each at the place the error's payload
// views. Used by diagnose.cpp; the tests call it directly.
#pragma once

#include "collect/fidl_error.h"
#include "diagnose/diagnostic.h"

namespace kelvane::diagnose {

// `error` must come from collect_fidl_file, whose errors keep the source
// text they view (FidlError::source()); positions are offsets into it.
Diagnostic collection_error(const FidlError& error);

}  // namespace kelvane::diagnose
