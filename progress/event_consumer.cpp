// The prime generator's hook into the event machinery: a consumer record
// whose pending flag is event_pending, whose pending call acts on the
// events at the prime about to be delivered, and whose block call polls
// the timers.  The generator calls these; it includes nothing of events.
#include "progress/progress.h"

namespace {

void events_before_prime(void*, uint64_t p) {
    process_events(p);
}

void timers_after_block(void*) {
    poll_timers();
}

} // namespace

prime_consumer_record event_prime_consumer(prime_callback on_prime, void* context) {
    return prime_consumer_record{on_prime, context, &event_pending, events_before_prime,
                                 timers_after_block};
}
