// The stack's crypto layer in one place: what the stack calls, and where a platform plugs in.
//
//   SHA-256 (Hash_SHA256, Hash_SHA256_stream), HMAC_SHA256, HKDF_SHA256, PBKDF2_SHA256 -> hash.h
//   AES_CCM_encrypt / AES_CCM_decrypt (128-bit keys)                                 -> aes_ccm.h
//   P256Keypair (Initialize, ECDSA_sign_msg, ECDH_derive_secret, Serialize/Deserialize
//   of 97 bytes, NewCertificateSigningRequest), P256PublicKey
//   (ECDSA_validate_msg_signature / _hash_signature), EcdsaAsn1SignatureToRaw        -> p256.h
//   SPAKE2+ P-256 (Spake2pP256, Spake2pVerifier)                                      -> spake2p.h
//   DRBG_get_bytes                                                                    -> random.h
//
// All of them run on Mbed TLS. The platform's part is the entropy source: the device layer's
// start-up calls DeviceLayer::Internal::InitEntropy(), which the platform defines and which hands
// its true random source to Crypto::DRBG_Init. Signing with the device attestation key never
// comes here: it goes through the DeviceAttestationCredentialsProvider, so the key can stay in
// the device's key storage.
#pragma once

#include "chip/crypto/aes_ccm.h"
#include "chip/crypto/hash.h"
#include "chip/crypto/p256.h"
#include "chip/crypto/random.h"
#include "chip/crypto/spake2p.h"
