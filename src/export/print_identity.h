#pragma once
// The identity of one delivered file (a print): three texts made from 16 random bytes. printId
// names the ledger record, printRef goes into the broadcast-WAV originator reference and the short
// printToken is stamped into delivered names and the coding history, where returned files are
// found by it.

#include <cstddef>
#include <cstdint>
#include <string>

struct PrintIdentity {
    std::string printId;     // 32 lower-case hex digits; valid only with exactly 32 characters
    std::string printRef;    // "ZK" + 26 Crockford base-32 digits (all 128 bits)
    std::string printToken;  // "~ZK" + 8 Crockford digits (the first 40 bits)
};

inline bool PrintIdentityValid(const PrintIdentity& id) { return id.printId.size() == 32; }

// The generator NewPrintIdentity draws from (RandomBytes; tests replace it): 0 on success.
extern int (*PrintRandomSource)(void* buffer, uint32_t count);

// A new identity from the system random generator; the empty identity when it fails.
PrintIdentity NewPrintIdentity();
// The identity the 16 bytes spell.
PrintIdentity PrintIdentityFromBytes(const uint8_t (&bytes)[16]);
// Exactly `digits` Crockford base-32 digits of the bytes' bit string, most significant bit first;
// bits past the last byte count as 0. Empty for digits < 1.
std::string EncodeCrockford32(const uint8_t* bytes, size_t byteCount, int digits);
// The first "~ZK" followed by eight Crockford digits (either case) in the text, as it stands
// there; empty when there is none.
std::string FindPrintToken(const std::string& text);
