#pragma once
// Private to volume_io/: gzip through libdeflate, whole buffers at a time. Files are written as
// several gzip members packed in parallel (one file to every gzip reader, RFC 1952), each stating
// its length in its header, and read by unpacking the members straight into the memory they end
// up in, in parallel where they state their lengths.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace imaging::io_detail {

enum class gunzip_result {
  full,     // out is filled; whatever follows in the input is left alone
  short_data,  // the members end before out is full (made says how much they gave)
  damaged,  // not gzip, cut short, a checksum or length that does not match
  longer,   // a member unpacks past the end of out
};

// Unpacks the gzip members of in[0, n) one after another into out[0, room) until it is full;
// several at once where each states its length (as gzip_in_members writes them). Cannot stop
// part way; `made` receives the bytes unpacked.
gunzip_result gunzip_into(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room,
                          std::size_t& made);

// Unpacks every gzip member of in[0, n) into out[0, room): false when one is damaged or cut short
// or they do not fit. `made` receives the bytes unpacked.
bool gunzip_all(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room, std::size_t& made);

// What the gzip members of in[0, n) state they unpack to, unchecked (unpacking settles it): the
// sum of the lengths each states, where every member states its length (gzip_in_members), else
// the length the last four bytes give a single member (modulo 2^32). 0 when there is too little.
std::uint64_t gunzip_stated_length(const unsigned char* in, std::size_t n);

// Unpacks a zlib stream (RFC 1950) of in[0, n) into out[0, room): false unless it fills out
// exactly (damaged, short, or longer).
bool unzlib_exactly(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room);

// Packs head, then data[0, n), then tail (head and tail may be empty) as gzip members of about `piece` bytes of
// input each, several at once on worker threads. Hands the packed members to `write` in order on
// the calling thread, and the bytes of data packed so far to `packed` after each batch (both may
// throw; workers are done by then). False when the compressor could not be had.
bool gzip_in_members(const unsigned char* head, std::size_t head_n, const unsigned char* data, std::size_t n,
                     const unsigned char* tail, std::size_t tail_n, int level, const std::function<void(const unsigned char*, std::size_t)>& write,
                     const std::function<void(std::uint64_t)>& packed);

// Input bytes per member: big enough that the dictionary starting afresh costs nothing to speak
// of, small enough that a 512^3 volume gives every worker several.
constexpr std::size_t gzip_member_bytes = std::size_t(4) << 20;

}  // namespace imaging::io_detail
