#include "surface/siltingup/exprparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct TextCase
{
    std::string expression;
    std::string result;
};

// Every text is evaluated by one fresh parser over an empty variable list.
void ExpectResults(const std::vector<TextCase>& cases)
{
    for (const TextCase& c : cases)
    {
        SCOPED_TRACE("expression \"" + c.expression + "\"");
        ExpressionParser parser;
        EXPECT_EQ(parser.Evaluate(c.expression), c.result);
    }
}

// "1+1+...+1" of the given odd length (value (length + 1) / 2).
std::string Ones(std::size_t length)
{
    std::string s = "1";
    while (s.size() + 2 <= length)
        s += "+1";
    return s;
}
} // namespace

TEST(ExpressionParser, OperatorsPrecedenceAndAssociativity)
{
    ExpectResults({
        {"1+2*3", "Ans = 7"},      {"(1+2)*3", "Ans = 9"},
        {"2^3^2", "Ans = 64"}, // left-associative
        {"-2^2", "Ans = 4"},   // the minus binds to the operand first
        {"2^-2", "Ans = 0.25"},    {"10-4-3", "Ans = 3"},
        {"7%3", "Ans = 1"},        {"-7%3", "Ans = -1"},
        {"7.9%3.2", "Ans = 1"}, // truncated operands
        {"5||3", "Ans = 6"},    // exclusive or, not a logical or
        {"6&3", "Ans = 2"},        {"6|3", "Ans = 7"},
        {"1<<4", "Ans = 16"},      {"-16>>2", "Ans = -4"}, // the sign is kept
        {"3<4<5", "Ans = 1"},      {"1+1=2", "Ans = 1"},
        {"2<>2", "Ans = 0"},       {"2<=2", "Ans = 1"},
        {"1>=2", "Ans = 0"},       {"3>2", "Ans = 1"},
        {"2*-3", "Ans = -6"},      {" 1 +\t2 ", "Ans = 3"},
        {"1/3", "Ans = 0.333333"}, {"2^40", "Ans = 1.09951e+12"},
        {"1/0", "Ans = inf"},
    });
}

TEST(ExpressionParser, FactorialsFunctionsConstantsAndNumbers)
{
    ExpectResults({
        {"5!+3", "Error: Unknown operator !+ (col 2)"},
        {"(5!)+3", "Ans = 123"},
        {"0!", "Ans = 1"},
        {"1!", "Ans = 1"},
        {"3!!", "Error: Unknown operator !! (col 2)"},
        {"(3!)!", "Ans = 720"},
        {"-3!", "Ans = -3"}, // the factorial of -3
        {"4.5!", "Error: Integer value expected in function factorial (col -1)"},
        {"FACTORIAL(4.5)", "Error: Integer value expected in function factorial (col 15)"},
        {"factorial(4) + 1", "Ans = 25"},
        {"170!", "Ans = 7.25742e+306"},
        {"sin(PI/2)", "Ans = 1"},
        {"Cos (0)", "Ans = 1"},
        {"pi", "Ans = 3.14159"},
        {"EULER", "Ans = 2.71828"},
        {"LOG10(1000)+LOG(EXP(2))+SQRT(16)+ABS(-1)", "Ans = 10"},
        {"SIGN(-2)+SIGN(0)*5+ATAN(0)+ASIN(0)+ACOS(1)+TAN(0)", "Ans = -1"},
        {"SIN 1", "Error: Unknown variable SIN (col 1)"},
        {"FOO(1)", "Error: Unknown function FOO (col 7)"},
        {"2A", "Error: Unexpected part: A (col 2)"},
        {"1.2.3", "Ans = 1.2"},
        {".5", "Ans = 0.5"},
        {".", "Ans = 0"},
        {"2e3", "Ans = 2000"},
        {"2E", "Ans = 2"},
        {"2.5e-1", "Ans = 0.25"},
        {"1e999", "Ans = inf"},
        {"1e-999", "Ans = 0"},
        {"0.0000e400", "Ans = 0"},
    });
}

TEST(ExpressionParser, ErrorsCarryMessageAndColumn)
{
    ExpectResults({
        {"1+", "Error: Unexpected end of expression (col 3)"},
        {"(1+2", "Error: Parentesis ) missing (col 5)"},
        {"1+2)", "Error: Unknown operator ) (col 4)"},
        {"", "Error: Empty expression (col 1)"},
        {"  \t", "Error: Empty expression (col 4)"},
        {"1#2", "Error: Syntax error in part: #2 (col 2)"},
        {"+3", "Error: Value expected (col 1)"},
        {"--3", "Error: Value expected (col 2)"},
        {"B+1", "Error: Unknown variable B (col 1)"},
        {"A=", "Error: Unexpected end of expression (col 3)"},
        // A message is used as it stands, never as a format.
        {"1#%s%n", "Error: Syntax error in part: #%s%n (col 2)"},
        {"1 x%d", "Error: Unexpected part: x (col 3)"},
        {"1\xc3\xa9", "Error: Syntax error in part: \xc3\xa9 (col 2)"},
    });
}

// The decided integer behaviour: never undefined, NaN for operands that are no 32-bit integer.
TEST(ExpressionParser, IntegerOperatorsNeverUndefined)
{
    ExpectResults({
        {"7%0", "Ans = nan"},
        {"(0-2147483648)%-1", "Ans = 0"},
        {"-2147483648%-1", "Ans = 0"},
        {"-2147483648%7", "Ans = -2"},
        {"1<<33", "Ans = 2"},
        {"1<<-1", "Ans = -2.14748e+09"}, // 1 << 31 as a 32-bit integer
        {"1<<31", "Ans = -2.14748e+09"},
        {"-1>>40", "Ans = -1"},
        {"2^40&1", "Ans = nan"},
        {"1|2^31", "Ans = nan"},
        {"1||(1/0)", "Ans = nan"},
        {"(0/0)%2", "Ans = nan"},
        {"2147483647|0", "Ans = 2.14748e+09"},
        {"171!", "Ans = inf"},
        {"(1/0)!", "Ans = inf"},
        {"1e300!", "Ans = inf"},
        {"(0/0)!", "Error: Integer value expected in function factorial (col -1)"},
        {"FACTORIAL(0/0)", "Error: Integer value expected in function factorial (col 15)"},
        {"(0/0)<>(0/0)", "Ans = 1"},
        {"(0/0)=(0/0)", "Ans = 0"},
        {"(0/0)<1", "Ans = 0"},
    });
}

TEST(ExpressionParser, LengthLimitAndLongNames)
{
    const std::string ok = Ones(255);
    const std::string tooLong = ok + " ";
    ASSERT_EQ(ok.size(), 255u);
    ExpectResults({
        {ok, "Ans = 128"},
        {tooLong, "Error: Too long expression, maximum number of characters exceeded (col 256)"},
    });

    // A 40-letter name is one variable, never cut to a shorter one.
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    ExpressionParser parser;
    EXPECT_EQ(parser.Evaluate(name + "=5"), "Ans = 5");
    EXPECT_EQ(parser.Evaluate(name + "*2"), "Ans = 10");
    EXPECT_EQ(parser.Evaluate(name.substr(0, 39)),
              "Error: Unknown variable " + name.substr(0, 39) + " (col 1)");
    EXPECT_EQ(parser.Variables().Count(), 2); // the name and Ans
    // A long unknown token stays whole in the message.
    const std::string junk = "#" + std::string(60, '$');
    EXPECT_EQ(parser.Evaluate("1" + junk), "Error: Syntax error in part: " + junk + " (col 2)");
}

TEST(ExpressionParser, VariablesCarryFromOneEvaluationToTheNext)
{
    VariableList list;
    ExpressionParser parser(&list);
    EXPECT_EQ(parser.Evaluate("1+2"), "Ans = 3");
    double ans = 0;
    ASSERT_TRUE(list.Get("ans", ans));
    EXPECT_EQ(ans, 3);
    EXPECT_EQ(parser.Evaluate("Ans*2"), "Ans = 6");
    EXPECT_EQ(parser.Evaluate("A=2"), "Ans = 2");
    EXPECT_EQ(parser.Evaluate("a*3"), "Ans = 6");
    EXPECT_EQ(parser.Evaluate("(A=3)"), "Ans = 0"); // a comparison, not an assignment
    EXPECT_EQ(parser.Evaluate("0+A=2"), "Ans = 1");
    EXPECT_EQ(parser.Evaluate(" a = 4 * 2 "), "Ans = 8");
    double a = 0;
    ASSERT_TRUE(list.Get("A", a));
    EXPECT_EQ(a, 8);

    // 1/3: the text has six digits, the variable the full double.
    EXPECT_EQ(parser.Evaluate("third = 1/3"), "Ans = 0.333333");
    double third = 0;
    ASSERT_TRUE(list.Get("THIRD", third));
    EXPECT_EQ(third, 1.0 / 3.0);

    // An assignment whose right side fails sets nothing; one with a trailing part is kept.
    EXPECT_EQ(parser.Evaluate("C = nope"), "Error: Unknown variable nope (col 5)");
    EXPECT_FALSE(list.Exists("C"));
    EXPECT_EQ(parser.Evaluate("D = 3 4"), "Error: Unexpected part: 4 (col 7)");
    EXPECT_TRUE(list.Exists("d"));

    // PI can be assigned, but reading it still gives the constant.
    EXPECT_EQ(parser.Evaluate("PI = 3"), "Ans = 3");
    EXPECT_TRUE(list.Exists("PI"));
    EXPECT_EQ(parser.Evaluate("pi*2"), "Ans = 6.28319");
}

TEST(VariableList, CaseInsensitiveSetAndSwapWithLastRemove)
{
    VariableList list;
    EXPECT_TRUE(list.Set("alpha", 1));
    EXPECT_TRUE(list.Set("Beta", 2));
    EXPECT_TRUE(list.Set("GAMMA", 3));
    EXPECT_TRUE(list.Set("ALPHA", 10)); // the same record, now with this name
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf("Alpha"), 0);
    EXPECT_EQ(list.NameAt(0), "ALPHA");
    double v = -1;
    ASSERT_TRUE(list.Get("alpha", v));
    EXPECT_EQ(v, 10);

    // Removing the first record moves the last one into its place.
    EXPECT_TRUE(list.Remove("alpha"));
    EXPECT_FALSE(list.Remove("alpha"));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.IndexOf("gamma"), 0);
    EXPECT_EQ(list.IndexOf("beta"), 1);
    ASSERT_TRUE(list.GetByIndex(0, v));
    EXPECT_EQ(v, 3);

    v = -1;
    EXPECT_FALSE(list.GetByIndex(2, v));
    EXPECT_FALSE(list.GetByIndex(-1, v));
    EXPECT_FALSE(list.Get("delta", v));
    EXPECT_EQ(v, -1); // untouched
    EXPECT_EQ(list.IndexOf("delta"), -1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.Exists("beta"));
}
