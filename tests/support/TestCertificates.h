#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// Certificates for the local TLS stand-ins of the cloud services, made with the openssl
// command line: a test CA, a server certificate for 127.0.0.1 and localhost signed by it, and a
// self-signed ("rogue") certificate for the same names that nothing trusts.
class TestCertificates
{
public:
    // Made once per process, in a folder under TestEnvironment::root().
    static const TestCertificates &instance();

    bool isValid() const { return m_Error.isEmpty(); }
    QString error() const { return m_Error; }

    // The PEM file of the test CA, for the caCertificates service setting.
    QString caFile() const { return m_CaFile; }
    QSslCertificate caCertificate() const { return m_CaCertificate; }

    enum class Server
    {
        Trusted, // signed by the test CA
        Rogue,   // self-signed, not trusted by the clients
    };
    // A server-side TLS configuration presenting the chosen certificate.
    QSslConfiguration serverConfiguration(Server server) const;

private:
    TestCertificates();
    bool run(const QStringList &arguments);

    QString m_Folder;
    QString m_Error;
    QString m_CaFile;
    QSslCertificate m_CaCertificate;
    QSslCertificate m_ServerCertificate;
    QSslKey m_ServerKey;
    QSslCertificate m_RogueCertificate;
    QSslKey m_RogueKey;
};
