#pragma once
// The virtual wire: the intercom UART (USART0, with RTS/CTS) and the open-drain sync line
// (ULP pin 1) carried over one stream socket to one host at a time.
//
// Messages both ways: type (1 byte), length (2 bytes, little-endian), payload.
//   0x00 HELLO  "k40-wire/1", each side once, first
//   0x01 DATA   1 to 4096 UART bytes in line order
//   0x02 LINE   1 byte: the sender's drive of the sync line, 0 = pulls low, 1 = releases
//   0x03 HOLD   1 byte, host to chip: 1 = the host's RTS is inactive, 0 = ready again
// Until the host's HELLO arrives, and after it leaves, the cable is unplugged: the host side
// of the line floats, no bytes arrive and what the chip sends is lost. Messages of an unknown
// type or a wrong length are skipped; a HELLO with another text ends the connection.
#include <cstdint>
#include <string>

namespace simdev {

inline constexpr char kWireHello[] = "k40-wire/1";
enum class WireType : uint8_t { Hello = 0, Data = 1, Line = 2, Hold = 3 };
constexpr uint16_t kWireDataMax = 4096;

bool wire_open(const std::string& address, std::string* error);
void wire_close();
// A host is connected and has said HELLO.
bool wire_host_present();

}  // namespace simdev
