// A page's XML message in the binary protocol the daemon's pipes carry,
// read straight from its tree instead of written out as text and parsed
// back.
#pragma once

namespace QXL {
class QXLMessage;
}

// A new binary message holding the XML message's tree, or null when the
// message is not an XML message with its tree at hand (its payload still
// kept as text) or the tree is one the binary form cannot hold.
QXL::QXLMessage* binaryCopyOf(const QXL::QXLMessage* message);
