/*
 * Silences the CAD kernel's console output once per process, remembers the outcome, and supplies
 * the shared lock and the text form of kernel exceptions. A failed preparation is kept as text
 * rather than thrown on the spot, so each later call can raise the same error.
 */
#include "kinemora/ingest/step/kernel.hpp"

#include <optional>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <Standard_Failure.hxx>
#include <Standard_Type.hxx>

namespace kinemora::ingest::step {
namespace {

// Empty when the kernel is ready, else the text of the failure that stopped it.
std::optional<std::string> prepare_once() {
  // An exception leaving this function would leave the static in require_kernel() uninitialised,
  // and the next call would run the preparation again.
  try {
    const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
    if (messenger.IsNull()) return std::string("OpenCASCADE has no default messenger");
    messenger->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    return std::nullopt;
  } catch (const Standard_Failure& e) {
    return kernel_error_text(e);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

std::string kernel_error_text(const Standard_Failure& failure) {
  const char* type = failure.DynamicType().IsNull() ? "Standard_Failure" : failure.DynamicType()->Name();
  const char* message = failure.GetMessageString();
  std::string text = type ? type : "Standard_Failure";
  // A failure without text gives the bare type name, with no trailing colon.
  if (message && *message) text += std::string(": ") + message;
  return text;
}

void require_kernel() {
  static const std::optional<std::string> failure = prepare_once();
  if (failure)
    throw StepIngestError(
        "STEP/IGES ingestion needs OCCT bindings: install the OpenCASCADE libraries (Debian packages "
        "libocct-data-exchange-7.6 and libocct-modeling-algorithms-7.6) or run the conversion in the "
        "container worker. Original error: " +
        *failure);
}

std::mutex& kernel_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace kinemora::ingest::step
