#pragma once
// A request's body as a route's handler gets it: collected whole beforehand
// (JSON operations, bounded by their route), or read by the handler as it
// arrives (uploads), straight from the connection.
#include <string>
#include "bodysource.h"

namespace utoserver {

class Body : public BodySource {
public:
    // The whole body of a route that collects it; empty for one read as it arrives.
    virtual const std::string& text() const = 0;
    // True once every byte of the body was read (also for a request without one).
    virtual bool complete() const = 0;
    // The announced length; -1 for chunks.
    virtual int64_t announced() const = 0;
};

}  // namespace utoserver
