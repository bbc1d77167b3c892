/*
 * Asks for the counters only once the state has answered connected, so a reading that is
 * disconnected keeps its zero counters.
 */
#include "tunnel_driver.h"

QCoro::Task<TunnelDriver::Reading> TunnelDriver::read()
{
    Reading reading;
    reading.state = co_await getState();
    if (reading.state == State::connected)
        reading.stats = co_await getStats();
    co_return reading;
}
