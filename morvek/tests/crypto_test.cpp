// pub_encrypt: the ciphertext decrypts with the private key of the pair.
#include "morvek.h"

#include "common/base64.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Writes only the public half of the key as PEM. The structure name picks the layout:
// "SubjectPublicKeyInfo" for the general form, "type-specific" for PKCS#1 when the key is RSA.
std::string pem_of(EVP_PKEY *key, const char *structure) {
  OSSL_ENCODER_CTX *enc = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", structure, nullptr);
  unsigned char *data = nullptr;
  size_t len = 0;
  // A null data pointer makes OpenSSL allocate the buffer, which must be copied before
  // OPENSSL_free releases it.
  EXPECT_EQ(OSSL_ENCODER_to_data(enc, &data, &len), 1);
  OSSL_ENCODER_CTX_free(enc);
  std::string pem(reinterpret_cast<char *>(data), len);
  OPENSSL_free(data);
  return pem;
}

// Splits the decoded ciphertext into modulus-sized blocks and decrypts each one.
std::string decrypt(EVP_PKEY *key, const std::string &b64) {
  auto cipher = morvek::base64_decode(b64);
  EXPECT_TRUE(cipher.has_value());
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
  // RSA output is always as long as the modulus, so a remainder would mean a damaged block.
  EXPECT_EQ(cipher->size() % k, 0u);
  std::string plain;
  for (size_t at = 0; at < cipher->size(); at += k) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // The padding mode has to be set after the init call and before the OAEP digest, which applies
    // to that mode only. Both digests must match those used by pub_encrypt, or decryption fails.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256());
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
    std::string block(k, '\0');
    // Holds the buffer size going in and the plaintext length coming out, so only len bytes of the
    // block are appended.
    size_t len = k;
    EXPECT_EQ(EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(block.data()), &len,
                               reinterpret_cast<const unsigned char *>(cipher->data() + at), k),
              1);
    EVP_PKEY_CTX_free(ctx);
    plain.append(block.data(), len);
  }
  return plain;
}

// Shares one RSA pair across the suite, because generating it is slow, while SetUp writes the key
// files and settings anew for each test.
class PubEncrypt : public ::testing::Test {
 protected:
  // The bit count is read as a variadic size_t argument, so a plain int literal would have the
  // wrong type.
  static void SetUpTestSuite() { pair_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}); }
  static void TearDownTestSuite() { EVP_PKEY_free(pair_); }
  void SetUp() override {
    ASSERT_NE(pair_, nullptr);
    std::filesystem::create_directories(dir_ / "keys");
    // The temporary stream is closed at the end of the statement, so the key is on disk before a
    // test reads it.
    std::ofstream(dir_ / "keys" / "public.pem") << pem_of(pair_, "SubjectPublicKeyInfo");
    std::ofstream(dir_ / "keys" / "rsa-public.pem") << pem_of(pair_, "type-specific");
    morvek_test::use_settings(dir_, {{"backend", {{"publicKeyFile", "keys/public.pem"}}}});
  }
  static EVP_PKEY *pair_;
  morvek_test::TempDir dir_{"crypto"};
};
EVP_PKEY *PubEncrypt::pair_ = nullptr;

// With SHA-256 a 256-byte block carries at most 256 - 2 * 32 - 2 = 190 bytes. The last text is 600
// + 4 * 3 = 612 bytes, more than three blocks hold (570), hence 4. Empty text still takes one
// block.
TEST_F(PubEncrypt, DecryptsWithThePrivateKeyAcrossChunkSizes) {
  const std::string sms = R"({"phone":"13800000000","app":"varnel","scene":"login"})";
  struct Case {
    std::string plain;
    size_t blocks;
  } cases[] = {
      {sms, 1},
      {"", 1},
      {std::string(190, 'a'), 1},  // the OAEP limit of a 2048-bit key
      {std::string(191, 'a'), 2},
      {std::string(600, 'b') + "中文结尾", 4},
  };
  for (const auto &c : cases) {
    std::string out = pub_encrypt(c.plain.c_str(), "");
    ASSERT_NE(out, "") << c.plain.size();
    EXPECT_EQ(morvek::base64_decode(out)->size(), 256 * c.blocks) << c.plain.size();
    EXPECT_EQ(decrypt(pair_, out), c.plain);
  }
}

// OAEP mixes a fresh random seed into each block, so equal texts give different ciphertexts that
// decrypt alike.
TEST_F(PubEncrypt, OaepIsRandomised) {
  std::string a = pub_encrypt("same", "");
  std::string b = pub_encrypt("same", "");
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt(pair_, a), decrypt(pair_, b));
}

TEST_F(PubEncrypt, KeyFileArgumentOverridesTheSettingAndMayBePkcs1) {
  // The setting now names a file that does not exist, so the success below can come only from the
  // argument.
  morvek_test::use_settings(dir_, {{"backend", {{"publicKeyFile", "keys/missing.pem"}}}});
  EXPECT_STREQ(pub_encrypt("x", ""), "");
  const std::string pkcs1 = (dir_ / "keys" / "rsa-public.pem").string();
  EXPECT_EQ(decrypt(pair_, pub_encrypt("x", pkcs1.c_str())), "x");
}

TEST_F(PubEncrypt, UnusableKeysGiveEmpty) {
  std::ofstream(dir_ / "keys" / "garbage.pem") << "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  // A well-formed public key, but an elliptic-curve one, which cannot do RSA encryption.
  KeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  std::ofstream(dir_ / "keys" / "ec.pem") << pem_of(ec.get(), "SubjectPublicKeyInfo");
  for (const char *file : {"garbage.pem", "ec.pem", "nothing-here.pem"}) {
    EXPECT_STREQ(pub_encrypt("x", (dir_ / "keys" / file).c_str()), "") << file;
  }
  // Null text is refused, whereas empty text is encrypted.
  EXPECT_STREQ(pub_encrypt(nullptr, ""), "");
  morvek_test::use_settings(dir_, nlohmann::json::object());
  EXPECT_STREQ(pub_encrypt("x", ""), "");
}

}  // namespace
