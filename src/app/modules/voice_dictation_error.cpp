/*
 * Fills in the exception; what() copies the message, or the code if that is empty, before the
 * moves.
 */
#include "app/modules/voice_dictation_error.h"

#include <utility>

namespace stelvane {

VoiceDictationError::VoiceDictationError(std::string code, std::string message, std::exception_ptr cause)
    : std::runtime_error(message.empty() ? code : message),
      code_(std::move(code)),
      message_(std::move(message)),
      cause_(std::move(cause)) {}

}  // namespace stelvane
