#pragma once
// Mbed TLS platform glue of the network processor's SDK.

// Binds Mbed TLS to the platform; once, at the end of the hardware start-up.
void sl_mbedtls_init(void);
// Whether the glue is in place; Mbed TLS users on this platform may check it first.
bool sl_mbedtls_is_initialized(void);
