"""A test key pair for the journeys that need the maker's signatures: the
program under test is the build that checks them with the pair's public half
(see test_key_program.cpp)."""
import ctypes
import ctypes.util


class TestKeyPair:
    """An Ed25519 key pair made by libsodium, the program's own verifier."""

    def __init__(self):
        self.sodium = ctypes.CDLL(ctypes.util.find_library("sodium"))
        if self.sodium.sodium_init() < 0:
            raise AssertionError("libsodium did not start")
        self.public = ctypes.create_string_buffer(32)
        self.secret = ctypes.create_string_buffer(64)
        self.sodium.crypto_sign_keypair(self.public, self.secret)

    def public_hex(self):
        return self.public.raw.hex()

    def program_argument(self):
        """The test build's argument that makes it check with this pair."""
        return "--test-verifying-key=" + self.public_hex()

    def sign_hex(self, message):
        signature = ctypes.create_string_buffer(64)
        self.sodium.crypto_sign_detached(signature, None, message, ctypes.c_ulonglong(len(message)), self.secret)
        return signature.raw.hex()
