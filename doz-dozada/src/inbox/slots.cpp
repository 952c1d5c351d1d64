/*
 * Holds one process-wide sending slot per event kind, each a function-local static that is
 * constructed thread-safely on first use.
 */
#include "inbox/slots.hpp"

namespace doz::dozada {

SenderSlot<InboxEvent::Flash>& flash_sender() {
    static SenderSlot<InboxEvent::Flash> slot;
    return slot;
}
SenderSlot<InboxEvent::Toast>& toast_sender() {
    static SenderSlot<InboxEvent::Toast> slot;
    return slot;
}
SenderSlot<InboxEvent::Mail>& mail_sender() {
    static SenderSlot<InboxEvent::Mail> slot;
    return slot;
}

}  // namespace doz::dozada
