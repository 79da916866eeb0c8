#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Vel::CppUtil {

/// The part `user:password@host:port` of a URI. A plain value: nothing is validated, encoded or decoded.
/// Reentrant.
class UriAuthority {
public:
    static constexpr std::int32_t NO_PORT = -1;

    const std::string& getHost() const { return m_Host; }
    void setHost(const std::string& host) { m_Host = host; }

    const std::string& getUser() const { return m_User; }
    void setUser(const std::string& user) {
        m_User = user;
        m_UserSet = true;
    }
    /// Whether a user was assigned, even an empty one.
    bool isUserSet() const { return m_UserSet; }

    const std::string& getPassword() const { return m_Password; }
    void setPassword(const std::string& password) {
        m_Password = password;
        m_PasswordSet = true;
    }
    /// Whether a password was assigned, even an empty one.
    bool isPasswordSet() const { return m_PasswordSet; }

    /// 0..65535 or NO_PORT
    std::int32_t getPort() const { return m_Port; }
    void setPort(std::uint16_t port) { m_Port = port; }

    void clear() { *this = UriAuthority(); }

private:
    std::string m_Host;
    std::string m_User;
    std::string m_Password;
    std::int32_t m_Port = NO_PORT;
    bool m_PasswordSet = false;
    bool m_UserSet = false;
};

/// A URI split into its components. A plain value: components are never validated, normalised,
/// percent-encoded or decoded. Reentrant.
class Uri {
public:
    /// One value per key, in byte-wise order of the keys.
    using Query = std::map<std::string, std::string>;

    const std::string& getScheme() const { return m_Scheme; }
    void setScheme(const std::string& scheme) { m_Scheme = scheme; }

    /// Without the leading "/".
    const std::string& getPath() const { return m_Path; }
    void setPath(const std::string& path) { m_Path = path; }

    /// Without the "#".
    const std::string& getFragment() const { return m_Fragment; }
    void setFragment(const std::string& fragment) { m_Fragment = fragment; }

    const Query& getQuery() const { return m_Query; }
    void setQuery(const Query& query) { m_Query = query; }

    const UriAuthority& getAuthority() const { return m_Authority; }
    void setAuthority(const UriAuthority& authority) { m_Authority = authority; }

    void clear() { *this = Uri(); }

    /// The text form, `scheme://user:password@host:port/path?key=value&key=value#fragment`. Empty components
    /// are left out with their delimiter; so are the whole authority without a host, a password without a
    /// user, and port 0.
    std::string toString() const;
    /// Path, query and fragment of the text form.
    std::string toRelativeString() const;

    /// Splits a text into components. If a key has several values, the last one counts. A bad port is not an
    /// error and reads as NO_PORT or 0.
    /// @throws ParsingError for a text without a scheme or without the "://" after it
    static Uri parse(const std::string& text);

private:
    std::string m_Scheme;
    std::string m_Path;
    std::string m_Fragment;
    Query m_Query;
    UriAuthority m_Authority;
};

/// Parses one text in its constructor, which throws what Uri::parse() throws. Reentrant.
class UriParser {
public:
    explicit UriParser(const std::string& text);

    std::string getText() const { return m_Text; }
    const Uri& getUri() const { return m_Uri; }

private:
    /// Position after the "://".
    std::size_t parseScheme(Uri& uri) const;
    Uri parse() const;

    Uri m_Uri;
    std::string m_Text;
};

}  // namespace Vel::CppUtil
