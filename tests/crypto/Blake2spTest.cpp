// BLAKE2sp, the file hash of RAR 5: the digests python3's hashlib gives
// (its blake2s as the eight leaves and the root of the tree), the empty one
// as published, over messages that end inside a leaf's first block, on a
// block edge and past one round of the leaves, fed whole and in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/Blake2sp.h"

namespace {

struct Vector {
    size_t size;  // of the message i % 251 for i = 0, 1, ...
    char const* digest;
};

Vector const kVectors[] = {
    {0, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
    {1, "a6b9eecc25227ad788c99d3f236debc8da408849e9a5178978727a81457f7239"},
    {64, "52603b6cbfad4966cb044cb267568385cf35f21e6c45cf30aed19832cb51e9f5"},
    {65, "fff24d3cc729d395daf978b0157306cb495797e6c8dca1731d2f6f81b849baae"},
    {511, "8e1e8ee1ffa0a01028fff3bff0ae9df2565a82e55a04e9541bb78b9c4778336f"},
    {512, "8d9e357863298dd8364b7caf4234317f8a49f180d788b7abffb521925f1e1ff1"},
    {513, "8a4bc3330497e681f15daf24fc496044a1c32bf0a837a210399e1ae4af7e92be"},
    {1000, "611f1af6610cdaf674ec2c9178f6376ebe234ef50998a3be3f1fa698fb779274"},
};

std::string hexOf(Blake2sp::Digest const& digest) {
    static char const kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

TEST(Blake2sp, DigestsAsHashlibInAnyPieces) {
    for (Vector const& row : kVectors) {
        std::vector<uint8_t> message(row.size);
        for (size_t i = 0; i < row.size; ++i)
            message[i] = static_cast<uint8_t>(i % 251);
        for (size_t const piece : {size_t{1}, size_t{7}, size_t{64}, size_t{100000}}) {
            Blake2sp hash;
            for (size_t at = 0; at < message.size(); at += piece)
                hash.update(message.data() + at, std::min(piece, message.size() - at));
            EXPECT_EQ(hexOf(hash.final()), row.digest)
                << row.size << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
