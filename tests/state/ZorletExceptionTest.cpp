/*
 * Checks that a ZorletException keeps its text when copied and can be caught as
 * std::runtime_error.
 */
#include "state/ZorletException.h"

#include <gtest/gtest.h>

#include <string>

TEST(ZorletExceptionTest, CarriesItsMessageThroughCopies)
{
    // Declared outside the try block because the copy, and the text what() points to, end with the
    // handler.
    std::string caught;
    try
    {
        throw ZorletException(std::string("Couldn't read chunk for") + std::to_string(42));
    }
    catch (const ZorletException& e)
    {
        const ZorletException copy = e; // a copy keeps the text
        caught = copy.what();
    }
    EXPECT_EQ(caught, "Couldn't read chunk for42");

    try
    {
        throw ZorletException("plain");
    }
    catch (const std::runtime_error& base)
    {
        EXPECT_STREQ(base.what(), "plain");
    }
}
