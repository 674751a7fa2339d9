// The Telnet / COM port option decoder on arbitrary server bytes: it never
// writes past the input, gives the same data and answers however the input
// is cut, answers only with well-formed three-byte negotiation, and what the
// encoder escapes comes back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/net/rfc2217_codec.h"

namespace {

using qel::net::Rfc2217Codec;
using Bytes = std::vector<uint8_t>;

void Decode(Rfc2217Codec& codec, const Bytes& in, size_t piece, Bytes* data, Bytes* replies) {
  Bytes copy = in;
  for (size_t at = 0; at < copy.size(); at += piece) {
    const size_t n = std::min(piece, copy.size() - at);
    const size_t kept = codec.Decode(copy.data() + at, n);
    if (kept > n) std::abort();
    data->insert(data->end(), copy.begin() + static_cast<long>(at),
                 copy.begin() + static_cast<long>(at + kept));
  }
  codec.TakeReplies(replies);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + bytes[0] % 17;
  const bool greet = (bytes[0] & 0x80) != 0;
  const Bytes in(bytes + 1, bytes + size);

  Rfc2217Codec whole, cut;
  if (greet) {
    whole.Greeting();
    cut.Greeting();
  }
  Bytes data1, replies1, data2, replies2;
  Decode(whole, in, in.size() + 1, &data1, &replies1);
  Decode(cut, in, piece, &data2, &replies2);
  if (data1 != data2 || replies1 != replies2) std::abort();
  if (whole.ComPortState() != cut.ComPortState()) std::abort();
  if (replies1.size() % 3 != 0) std::abort();
  for (size_t i = 0; i < replies1.size(); i += 3) {
    if (replies1[i] != qel::net::telnet::kIac || replies1[i + 1] < qel::net::telnet::kWill ||
        replies1[i + 1] > qel::net::telnet::kDont) {
      std::abort();
    }
  }

  // What this client would send, read by a peer in the same modes, is the
  // data itself.
  Bytes encoded(in.size() * 2);
  size_t taken = 0;
  encoded.resize(whole.Encode(in.data(), in.size(), encoded.data(), encoded.size(), &taken));
  if (taken != in.size()) std::abort();
  Rfc2217Codec peer;
  if (whole.ClientBinary()) {
    const uint8_t binary[] = {qel::net::telnet::kIac, qel::net::telnet::kWill,
                              qel::net::telnet::kOptBinary};
    Bytes b(binary, binary + 3);
    peer.Decode(b.data(), b.size());
  }
  const size_t back = peer.Decode(encoded.data(), encoded.size());
  if (!std::equal(in.begin(), in.end(), encoded.begin(),
                  encoded.begin() + static_cast<long>(back)) ||
      back != in.size()) {
    std::abort();
  }
  return 0;
}
