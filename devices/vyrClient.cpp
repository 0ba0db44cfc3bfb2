/*
 * Stores the host pointer and registers with it only when non-null.
 */
#include "devices/vyrClient.h"

#include "devices/vyrHostCallback.h"

vyrClient::vyrClient(vyrHostCallback* host) : _host(host)
{
    if (_host)
        _host->setClient(this);
}

vyrClient::~vyrClient() = default;
