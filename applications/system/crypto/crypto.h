#pragma once
// The shell command "crypto": provisioning and inspection of the key storage. It lists, reads,
// writes and generates key records, creates certificate signing requests, dumps the key area
// and wipes a partition. Every subcommand ends with "RET: 0" or "RET: 1" for scripts.
struct KiroString;
struct PipeSide;

void crypto_command(PipeSide* pipe, KiroString* args, void* context);
