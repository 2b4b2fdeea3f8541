#include "TestCertificates.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

const TestCertificates &TestCertificates::instance()
{
    // A function-local static, so the openssl runs happen on first use only, and C++11 makes that
    // first construction thread-safe.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    // Without a test root the files go to the system temp folder.
    m_Folder = TestEnvironment::root().isEmpty()
                   ? QDir::tempPath()
                   : TestEnvironment::makeFolder(QStringLiteral("certificates"));
    const QDir dir(m_Folder);
    const auto path = [&dir](const char *name) {
        return dir.filePath(QString::fromLatin1(name));
    };

    QFile extensions(path("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)) {
        m_Error = QStringLiteral("cannot write ") + extensions.fileName();
        return;
    }
    // The server certificate gets a subjectAltName for the IP and localhost, which clients match
    // host names against, and serverAuth; CA:FALSE keeps it a leaf.
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                     "basicConstraints=critical,CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();

    // All three certificates use this same validity in days.
    const QString days = QStringLiteral("7");
    // Four steps joined by && run in order: the CA key and self-signed CA certificate, the server
    // key and signing request, the CA signing that request with the extensions, then the rogue
    // pair; the first failure skips the rest. -nodes leaves the keys unencrypted, so QSslKey loads
    // them without a passphrase.
    const bool ok =
        run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), path("ca.key"),
             QStringLiteral("-out"), path("ca.pem"), QStringLiteral("-days"), days, QStringLiteral("-subj"),
             QStringLiteral("/CN=Talvik Test CA"), QStringLiteral("-addext"),
             QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
        run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
             path("server.key"), QStringLiteral("-out"), path("server.csr"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1")}) &&
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
             QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
             QStringLiteral("-set_serial"), QStringLiteral("4097"), QStringLiteral("-days"), days,
             QStringLiteral("-extfile"), path("server.ext"), QStringLiteral("-out"), path("server.pem")}) &&
        run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
             path("rogue.key"), QStringLiteral("-out"), path("rogue.pem"), QStringLiteral("-days"), days,
             QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
    // run() has already set m_Error, and m_CaFile stays empty.
    if (!ok)
        return;

    m_CaFile = path("ca.pem");
    // readFile gives empty bytes when a file cannot be read, which yields a null certificate or
    // key and so the error below.
    m_CaCertificate = QSslCertificate(readFile(m_CaFile), QSsl::Pem);
    m_ServerCertificate = QSslCertificate(readFile(path("server.pem")), QSsl::Pem);
    m_ServerKey = QSslKey(readFile(path("server.key")), QSsl::Rsa, QSsl::Pem);
    m_RogueCertificate = QSslCertificate(readFile(path("rogue.pem")), QSsl::Pem);
    m_RogueKey = QSslKey(readFile(path("rogue.key")), QSsl::Rsa, QSsl::Pem);
    if (m_CaCertificate.isNull() || m_ServerCertificate.isNull() || m_ServerKey.isNull() ||
        m_RogueCertificate.isNull() || m_RogueKey.isNull())
        m_Error = QStringLiteral("openssl wrote certificates or keys that do not load");
}

bool TestCertificates::run(const QStringList &arguments)
{
    QProcess openssl;
    // Merged so the failure message also carries what openssl wrote to stderr.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished also returns false when openssl could not start or ran past 60 seconds; a
    // crash or a non-zero exit code counts as failure too.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        m_Error = QStringLiteral("openssl ") + arguments.join(QLatin1Char(' ')) +
                  QStringLiteral(" failed: ") + openssl.errorString() + QLatin1Char('\n') +
                  QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    return true;
}

QSslConfiguration TestCertificates::serverConfiguration(Server server) const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // VerifyNone: the server asks for no client certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (server == Server::Trusted) {
        // The trusted server sends its certificate plus the CA, so a client holding ca.pem can
        // build the chain; the rogue server sends only its self-signed certificate.
        configuration.setLocalCertificateChain({m_ServerCertificate, m_CaCertificate});
        configuration.setPrivateKey(m_ServerKey);
    } else {
        configuration.setLocalCertificate(m_RogueCertificate);
        configuration.setPrivateKey(m_RogueKey);
    }
    return configuration;
}
