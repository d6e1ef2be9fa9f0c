// Secrets as the logs show them: the masked forms, secret fields inside
// free text, and values known to be secret.
#include "protocol/log_masking.h"

#include <gtest/gtest.h>

namespace {

// Sixteen characters ending in "cdef", the tail a masked ticket keeps.
const std::string kTicket = "0123456789abcdef";

TEST(LogMasking, SecretFieldsAreMaskedWhereverTheyStandAsNameAndValue) {
    // A field's name must match as a whole: a letter before or after it makes it another field.
    // The value ends at "&", "#" or a space in these cases, so what follows is kept. "ab" is too
    // short to show a tail and an empty value stays empty.
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"/cp/x?LoginTicket=0123456789abcdef&q=1", "/cp/x?LoginTicket=***cdef&q=1"},
        {"qxcpVEID=101; qxcpSession=0123456789abcdef", "qxcpVEID=101; qxcpSession=***cdef"},
        {"LoginPass=secret&LoginUser=a", "LoginPass=***&LoginUser=a"},
        {"SAMLResponse=PHNhbWw+&LoginTicket=ab", "SAMLResponse=***&LoginTicket=***"},
        {"/cp/x?a=1&LoginTicket=0123456789abcdef#top", "/cp/x?a=1&LoginTicket=***cdef#top"},
        {"/cp/set-password?RestoreToken=0123456789abcdef", "/cp/set-password?RestoreToken=***"},
        {"NewPassword=ab&NewPasswordAgain=ab", "NewPassword=***&NewPasswordAgain=***"},
        {"GET /cp?LoginTicket=0123456789abcdef HTTP/1.1", "GET /cp?LoginTicket=***cdef HTTP/1.1"},
        // Not a field of that name, or no value to hide.
        {"xLoginTicket=0123456789abcdef", "xLoginTicket=0123456789abcdef"},
        {"LoginTicketX=0123456789abcdef", "LoginTicketX=0123456789abcdef"},
        {"LoginTicket=&q=1", "LoginTicket=&q=1"},
        {"LoginTicket", "LoginTicket"},
        {"plain text = no field", "plain text = no field"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.logged, mask_secret_fields(c.text)) << c.text;
}

TEST(LogMasking, TicketsKeepTheirTailAndOtherSecretsNothing) {
    EXPECT_EQ("***", masked_ticket(""));
    // Four characters are no more than the tail itself, so showing it would show the whole ticket.
    EXPECT_EQ("***", masked_ticket("abcd"));
    EXPECT_EQ("***cdef", masked_ticket(kTicket));
    EXPECT_EQ("***cdef", masked_value("qxcpSession", kTicket));
    EXPECT_EQ("***cdef", masked_value("ticket", kTicket));
    EXPECT_EQ("***", masked_value("LoginPass", "a long password"));
    // The name decides, not the value: the same string keeps its tail as "ticket" and loses
    // everything as "token".
    EXPECT_EQ("***", masked_value("token", kTicket));
    for (const char* name : {"password", "ticket", "token", "restore_token", "saml_response", "LoginPass"})
        EXPECT_TRUE(is_secret_element(name)) << name;
    for (const char* name : {"LoginPass", "LoginTicket", "qxcpSession", "SAMLResponse", "ticket", "ticketid",
                             "NewPassword", "NewPasswordAgain", "RestoreToken"})
        EXPECT_TRUE(is_secret_name(name)) << name;
    // Ordinary names must stay readable, among them "login" and "value", which stand close to
    // secret ones in the messages.
    for (const char* name : {"LoginUser", "name", "value", "qxcpVEID", "login", ""}) {
        EXPECT_FALSE(is_secret_name(name)) << name;
        EXPECT_FALSE(is_secret_element(name)) << name;
    }
}

TEST(LogMasking, KnownSecretsAreMaskedAnywhereButShortOnesAreNotLookedFor) {
    LogSecrets secrets;
    EXPECT_TRUE(secrets.empty());
    secrets.addTicket(kTicket);
    secrets.addSecret("a long password");
    // Too short to be searched for: it would also hide the same letters in ordinary text, so it
    // comes out unchanged.
    secrets.addSecret("short");
    // An empty ticket must add nothing, since an empty search string matches at every position.
    secrets.addTicket("");
    // The longer secret has to win over the ticket it starts with, otherwise "***cdef-and-more"
    // would be left.
    secrets.addSecret(kTicket + "-and-more");  // holds the ticket: masked whole
    EXPECT_EQ("x ***cdef y *** z short ***", secrets.apply("x " + kTicket + " y a long password z short " + kTicket +
                                                           "-and-more"));
    EXPECT_EQ("***cdef***cdef", secrets.apply(kTicket + kTicket));
    // The first copy is masked by its field name and the second, under a name that is not secret,
    // by its known value. The already masked text is not masked again.
    EXPECT_EQ("q?LoginTicket=***cdef&t=***cdef", masked_log_text("q?LoginTicket=" + kTicket + "&t=" + kTicket, secrets));
}

}  // namespace
