#include "components/transfer/Sha256.h"

#include <openssl/evp.h>

namespace vexa::transfer {

struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256()
    : m_state(std::make_unique<State>())
{
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr);
}

void Sha256::addData(const char* data, qint64 length)
{
    if (length > 0)
        EVP_DigestUpdate(m_state->ctx, data, static_cast<size_t>(length));
}

QByteArray Sha256::result()
{
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->ctx, reinterpret_cast<unsigned char*>(digest.data()), &length);
    reset();
    return digest;
}

} // namespace vexa::transfer
