/*
 * Encodes flat networks, alone or as a counted list, into the value frame and decodes them back.
 * network_bytes sizes the payload before the encoder is made, put_network writes switches, header
 * and wire count, and get_network reads them in that same order, refusing a wire count that
 * disagrees with the header. Decoding a list also unflattens each network and reports a failure as
 * a byte error naming its index.
 */
#include "benes/benes_bytes.h"

#include <string>
#include <utility>

#include "runtime/fatal_error.h"

namespace molvar {

namespace {

std::size_t network_bytes(const BenesFlat& x) {
  // After the switches: 8 bytes for the header's count, 8 per header entry, and 8 for the wire
  // count, as put_network writes them.
  return ValueEncoder::shorts_bytes(x.v.size()) + 8 + 8 * x.len.size() + 8;
}

void put_network(ValueEncoder& e, const BenesFlat& x) {
  e.put_shorts(x.v);
  e.put_u64s(x.len);
  e.put_u64(x.n);
}

BenesFlat get_network(ValueDecoder& d) {
  BenesFlat x;
  x.v = d.get_shorts("switches");
  x.len = d.get_u64s("network header");
  x.n = d.get_u64("wire count");
  const bool empty = x.len.empty() && x.v.empty() && x.n == 0;
  // For example, a header starting [2, 2, ...] needs a wire count of 4.
  if (!empty && (x.len.empty() || x.n != 2 * x.len[0]))
    throw ValueBytesError("from_bytes: a network whose wire count " + std::to_string(x.n) +
                          " does not match its header");
  return x;
}

}  // namespace

std::vector<unsigned char> to_bytes(const BenesFlat& x) {
  ValueEncoder e(ValueKind::Benes, network_bytes(x));
  put_network(e, x);
  return e.finish();
}

std::vector<unsigned char> to_bytes(const std::vector<BenesFlat>& x) {
  // The list's own count comes before the networks.
  std::size_t bytes = 8;
  for (const BenesFlat& n : x) bytes += network_bytes(n);
  ValueEncoder e(ValueKind::BenesArray, bytes);
  e.put_u64(x.size());
  for (const BenesFlat& n : x) put_network(e, n);
  return e.finish();
}

void from_bytes(const unsigned char* data, std::size_t size, BenesFlat& out,
                const KeySetSource& expected) {
  ValueDecoder d(data, size, ValueKind::Benes);
  BenesFlat x = get_network(d);
  d.finish(expected);
  out = std::move(x);
}

void from_bytes(const unsigned char* data, std::size_t size, std::vector<BenesFlat>& out,
                const KeySetSource& expected) {
  ValueDecoder d(data, size, ValueKind::BenesArray);
  // Each network takes at least its three counts.
  std::vector<BenesFlat> v(d.get_count(24, "networks"));
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = get_network(d);
    // The networks of a list were built by the construction, so each one decodes.
    try {
      unflatten(v[i]);
    } catch (const FatalError& e) {
      throw ValueBytesError("from_bytes: network " + std::to_string(i) + " of the list does not decode: " +
                            e.what());
    }
  }
  d.finish(expected);
  out = std::move(v);
}

}  // namespace molvar
