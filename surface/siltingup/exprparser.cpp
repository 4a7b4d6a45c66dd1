/*
 * Evaluates one line of arithmetic text and keeps named values in a list between calls. Evaluate
 * copies the text and ParseTop pulls the first token; from there each parsing level calls the next
 * tighter one, from bitwise operators down to single values, computing as it goes without building
 * a tree. All levels share the current token, so each must leave it on the first token it did not
 * use. Errors are thrown as Error from any depth and turned into the result text in Evaluate. A
 * successful result is stored as "Ans", which the next expression can read.
 */
#include "surface/siltingup/exprparser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Maps only a to z, independent of the locale, so names compare the same on every machine; other
// bytes stay as they are.
char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

// The operator characters "&|<>=+/*%^!" (not the minus sign), as a table by character code.
struct OperatorChars
{
    bool is[256] = {};
    constexpr OperatorChars()
    {
        // The cast to unsigned char here and in IsOperatorChar keeps bytes above 127 from becoming
        // negative indices where char is signed.
        for (char c : std::string_view("&|<>=+/*%^!"))
            is[static_cast<unsigned char>(c)] = true;
    }
};
constexpr OperatorChars kOperatorChars;
bool IsOperatorChar(char c)
{
    return kOperatorChars.is[static_cast<unsigned char>(c)];
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
// The underscore counts as a letter, so it may also start a name; letters outside ASCII do not
// count.
bool IsLetter(char c)
{
    const char u = Upper(c);
    return (u >= 'A' && u <= 'Z') || u == '_';
}
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The operand truncated toward zero, when it is a 32-bit integer; false for NaN, infinities and
// values outside -2^31..2^31-1.
bool ToInt32(double x, std::int32_t& out)
{
    if (!std::isfinite(x))
        return false;
    const double t = std::trunc(x);
    // The range is tested after truncation, so 2147483647.9 still passes as 2147483647. The test
    // must precede the cast, because converting a double that does not fit is undefined.
    if (t < -2147483648.0 || t > 2147483647.0)
        return false;
    out = static_cast<std::int32_t>(t);
    return true;
}

// The operators on truncated operands: NaN when an operand is no 32-bit integer.
double IntegerOperator(int code, double left, double right)
{
    std::int32_t a = 0;
    std::int32_t b = 0;
    if (!ToInt32(left, a) || !ToInt32(right, b))
        return kNaN;
    // The bit operations run on unsigned copies, so a left shift into the sign bit is well
    // defined; converting back wraps, and 1<<31 gives -2147483648.
    const auto ua = static_cast<std::uint32_t>(a);
    const auto ub = static_cast<std::uint32_t>(b);
    // Brings any shift count into 0..31, since shifting a 32-bit value by a negative count or by
    // 32 and more is undefined. For b = -1 the inner remainder is -1, plus 32 is 31.
    const int shift = ((b % 32) + 32) % 32; // 1<<33 = 2, 1<<-1 = 1<<31
    switch (code)
    {
    case 0:
        return static_cast<std::int32_t>(ua & ub);
    case 1:
        return static_cast<std::int32_t>(ua | ub);
    case 2:
        return static_cast<std::int32_t>(ua << shift);
    case 3:
        return a >> shift; // arithmetic shift (C++20)
    case 14:
        if (b == 0)
            return kNaN;
        if (b == -1)
            return 0; // also -2147483648 % -1, whose quotient does not fit
        // The remainder takes the sign of the left operand: -7 % 3 is -1.
        return a % b;
    default: // 15
        return static_cast<std::int32_t>(ua ^ ub);
    }
}

// Value of a number token: its longest leading part that reads as a decimal floating-point
// number ("1.2.3" is 1.2, "." is 0, "2E" is 2), independent of the locale. Too large: +inf;
// too small: 0.
double NumberValue(std::string_view token)
{
    double value = 0;
    const char* first = token.data();
    const char* last = first + token.size();
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0;
    // from_chars reports overflow and underflow with the same code and leaves value unset, so the
    // digits must tell which it was. "12e400" has magnitude 2 + 400 = 402 and becomes infinity;
    // "0.001e-400" has -2 - 400 = -402 and becomes 0.
    if (result.ec == std::errc::result_out_of_range)
    {
        // Decimal magnitude: digits before the point (after leading zeros), or minus the zeros
        // after the point, plus the exponent; above 0 overflows.
        std::string_view s(first, static_cast<std::size_t>(result.ptr - first));
        const std::size_t e = s.find_first_of("eE");
        std::string_view mantissa = s.substr(0, e);
        long long magnitude = 0;
        const std::size_t point = mantissa.find('.');
        std::string_view whole = mantissa.substr(0, point);
        const std::size_t firstNonZero = whole.find_first_not_of('0');
        if (firstNonZero != std::string_view::npos)
            magnitude = static_cast<long long>(whole.size() - firstNonZero);
        else
        {
            const std::string_view fraction =
                point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
            const std::size_t zeros = fraction.find_first_not_of('0');
            if (zeros == std::string_view::npos)
                return 0; // all digits 0
            magnitude = -static_cast<long long>(zeros);
        }
        if (e != std::string_view::npos)
        {
            std::string_view ex = s.substr(e + 1);
            const bool negative = !ex.empty() && ex[0] == '-';
            if (!ex.empty() && (ex[0] == '-' || ex[0] == '+'))
                ex.remove_prefix(1);
            long long exponent = 0;
            // The cap keeps a very long exponent from overflowing the integer; at that size the
            // digits of a mantissa no longer change the sign of the magnitude.
            for (char c : ex)
                exponent = std::min<long long>(exponent * 10 + (c - '0'), 1000000000LL);
            magnitude += negative ? -exponent : exponent;
        }
        return magnitude > 0 ? kInf : 0;
    }
    return value;
}

// "%g" of value, independent of the locale, appended to out.
void AppendNumber(std::string& out, double value)
{
    // Six significant digits with sign, point and exponent need far less than 64 characters, so
    // the conversion cannot run out of room.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    out.append(buffer, result.ptr);
}
} // namespace

// --- VariableList ---------------------------------------------------------------------------

int VariableList::IndexOf(std::string_view name) const
{
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (SameName(records_[i].name, name))
            return static_cast<int>(i);
    return -1;
}

bool VariableList::Set(std::string_view name, double value)
{
    const int i = IndexOf(name);
    if (i < 0)
    {
        records_.push_back(Variable{std::string(name), value});
        return true;
    }
    Variable& v = records_[static_cast<std::size_t>(i)];
    // An existing record also takes the new spelling: setting "ABC" after "abc" keeps one record,
    // now named "ABC".
    v.name.assign(name);
    v.value = value;
    return true;
}

// Leaves value untouched when the name is not found.
bool VariableList::Get(std::string_view name, double& value) const
{
    const int i = IndexOf(name);
    if (i < 0)
        return false;
    value = records_[static_cast<std::size_t>(i)].value;
    return true;
}

// Fills the gap with the last record instead of shifting the rest, so the order is not kept and an
// index held by a caller may then mean another variable. Removing index 1 of four records moves
// record 3 to index 1.
bool VariableList::Remove(std::string_view name)
{
    const int i = IndexOf(name);
    if (i < 0)
        return false;
    // Skipped for the last record, which would otherwise be moved onto itself.
    if (static_cast<std::size_t>(i) + 1 != records_.size())
        records_[static_cast<std::size_t>(i)] = std::move(records_.back());
    records_.pop_back();
    return true;
}

bool VariableList::GetByIndex(int index, double& value) const
{
    if (index < 0 || index >= Count())
        return false;
    value = records_[static_cast<std::size_t>(index)].value;
    return true;
}

// --- Error ----------------------------------------------------------------------------------

ExpressionParser::Error::Error(int col, int errorCode)
    : column(col), code(errorCode), message(ErrorText(errorCode))
{
}

// Completes the fixed text with the offending part, which is why those texts in ErrorText end in a
// blank: code 103 with "x" reads "Unknown variable x".
ExpressionParser::Error::Error(int col, int errorCode, std::string_view text)
    : Error(col, errorCode)
{
    message.append(text);
}

ExpressionParser::Error::Error(int col, int errorCode, double number) : Error(col, errorCode)
{
    AppendNumber(message, number);
}

const char* ExpressionParser::ErrorText(int code)
{
    switch (code)
    {
    case 1:
        return "Syntax error in part: ";
    case 2:
        return "Syntax error";
    case 3:
        return "Parentesis ) missing";
    case 4:
        return "Empty expression";
    case 5:
        return "Unexpected part: ";
    case 6:
        return "Unexpected end of expression";
    case 7:
        return "Value expected";
    case 101:
        return "Unknown operator ";
    case 102:
        return "Unknown function ";
    case 103:
        return "Unknown variable ";
    case 200:
        return "Too long expression, maximum number of characters exceeded";
    case 300:
        return "Defining variable failed";
    case 400:
        return "Integer value expected in function ";
    default:
        return "Unknown error";
    }
}

// The numbers carry the precedence: 0 to 3 are taken by ParseBitwise, 4 to 9 by ParseComparison,
// 10 and 11 by ParseSum, 12 to 15 by ParseProduct, 16 by ParsePower and 17 by ParseUnary. A new
// operator needs a code inside its level's range and a case in EvalOperator. Parentheses, the
// empty token and unknown combinations give -1, which ends every operator loop.
int ExpressionParser::OperatorCode(std::string_view token)
{
    if (token.size() == 1)
    {
        static constexpr std::string_view kSingle = "&|=<>+-*/%^!";
        // Runs parallel to kSingle, position by position: "=" is at index 2 and gets code 4.
        static constexpr int kCodes[] = {0, 1, 4, 6, 7, 10, 11, 12, 13, 14, 16, 17};
        const std::size_t i = kSingle.find(token[0]);
        return i == std::string_view::npos ? -1 : kCodes[i];
    }
    if (token == "<<")
        return 2;
    if (token == ">>")
        return 3;
    if (token == "<>")
        return 5;
    if (token == "<=")
        return 8;
    if (token == ">=")
        return 9;
    // The exclusive or, since "^" is the power; it binds like a multiplication, tighter than "&"
    // and "|".
    if (token == "||")
        return 15;
    return -1;
}

// --- parser ---------------------------------------------------------------------------------

ExpressionParser::ExpressionParser(VariableList* variables) : variables_(variables)
{
    if (!variables_)
    {
        ownList_ = std::make_unique<VariableList>();
        variables_ = ownList_.get();
    }
}

// Returns a reference to the parser's own text, which the next call overwrites. Expression errors
// do not leave this method; other exceptions, such as a failed allocation, do.
const std::string& ExpressionParser::Evaluate(std::string_view text)
{
    try
    {
        // Tested before anything is copied. The limit also bounds the recursion, as each nested
        // parenthesis costs at least one character.
        if (text.size() > kMaxExpression)
            throw Error(static_cast<int>(kMaxExpression) + 1, 200);
        expression_.assign(text);
        position_ = 0;
        tokenStart_ = 0;
        ans_ = 0;
        token_.clear();
        tokenKind_ = kNone;
        tokenOperator_ = -1;
        const double value = ParseTop();
        ans_ = value;
        // Reached only on success, so after an error "Ans" is not updated with a new result.
        variables_->Set("Ans", value);
        resultText_.assign("Ans = ");
        AppendNumber(resultText_, value);
    }
    catch (const Error& e)
    {
        resultText_.assign("Error: ");
        resultText_.append(e.message);
        resultText_.append(" (col ");
        resultText_.append(std::to_string(e.column));
        resultText_.append(")");
    }
    return resultText_;
}

// Reads an optional assignment and then one whole expression. An "=" after a leading name assigns,
// so "a=2" sets a, while "(a)=2" or "2=a" compares.
double ExpressionParser::ParseTop()
{
    NextToken();
    if (tokenKind_ == kDelimiter && token_.empty())
        throw Error(CurrentColumn(), 4);
    double value = 0;
    if (tokenKind_ == kVariable)
    {
        // An assignment when "=" follows the name; else back to just after the name.
        const std::size_t nameStart = tokenStart_;
        const std::size_t afterName = position_;
        // A copy, because NextToken overwrites token_.
        const std::string name = token_;
        NextToken();
        if (TokenIs("="))
        {
            NextToken();
            value = ParseBitwise();
            // The variable is set before the rest of the text is checked, so "a=2 3" reports an
            // error but leaves a at 2.
            if (!variables_->Set(name, value))
                throw Error(CurrentColumn(), 300);
        }
        else
        {
            // Puts back the complete token state, not just the position, since the parsing levels
            // look at the current token before reading on.
            position_ = afterName;
            tokenStart_ = nameStart;
            token_ = name;
            tokenKind_ = kVariable;
            tokenOperator_ = -1;
            value = ParseBitwise();
        }
    }
    else
        value = ParseBitwise();
    ans_ = value;
    // Something that is no operator follows a complete value, as in "2 3". A delimiter left over
    // instead, such as ")" or an unknown operator, is reported as code 101 below.
    if (tokenKind_ != kDelimiter)
        throw Error(CurrentColumn(), 5, token_);
    if (!token_.empty())
        throw Error(CurrentColumn(), 101, token_);
    return value;
}

// Moves to the next token and sets its text, kind, start and operator code together. At the end of
// the text it gives an empty delimiter, and further calls repeat it.
void ExpressionParser::NextToken()
{
    const std::string_view text(expression_);
    while (position_ < text.size() && IsBlank(text[position_]))
        ++position_;
    tokenStart_ = position_;
    std::size_t end = position_;
    if (position_ >= text.size())
        tokenKind_ = kDelimiter; // end of the text: empty token
    else
    {
        const char c = text[position_];
        // These are always tokens of one character. Keeping the minus out of operator runs lets
        // "2*-3" split into "*" and "-".
        if (c == '(' || c == ')' || c == '-')
        {
            tokenKind_ = kDelimiter;
            end = position_ + 1;
        }
        else if (IsOperatorChar(c))
        {
            tokenKind_ = kDelimiter;
            // Takes the whole run, so "<=" stays one token; adjacent operators therefore need a
            // blank between them, as in "3! *2", because "!*" is read as one unknown operator.
            while (end < text.size() && IsOperatorChar(text[end]))
                ++end;
        }
        else if (IsDigit(c) || c == '.')
        {
            tokenKind_ = kNumber;
            while (end < text.size() && (IsDigit(text[end]) || text[end] == '.'))
                ++end;
            // An E directly after the digits always belongs to the number, even without an
            // exponent: "2exp" gives the tokens "2e" and "xp".
            if (end < text.size() && Upper(text[end]) == 'E')
            {
                ++end;
                if (end < text.size() && (text[end] == '+' || text[end] == '-'))
                    ++end;
                while (end < text.size() && IsDigit(text[end]))
                    ++end;
            }
        }
        else if (IsLetter(c))
        {
            while (end < text.size() && (IsLetter(text[end]) || IsDigit(text[end])))
                ++end;
            // Looks past blanks without consuming them: a name before "(" is a function, so "sin
            // (1)" is a call and "a (1)" is never a product.
            std::size_t next = end;
            while (next < text.size() && IsBlank(text[next]))
                ++next;
            tokenKind_ = (next < text.size() && text[next] == '(') ? kFunction : kVariable;
        }
        else
        {
            tokenKind_ = kUnknown;
            // The whole rest of the text goes into the message: "2 # 3" reports "# 3".
            token_.assign(text.substr(position_));
            position_ = text.size();
            throw Error(CurrentColumn(), 1, token_);
        }
    }
    token_.assign(text.substr(tokenStart_, end - tokenStart_));
    position_ = end;
    tokenOperator_ = tokenKind_ == kDelimiter ? OperatorCode(token_) : -1;
}

int ExpressionParser::CurrentOperator() const
{
    return tokenOperator_;
}

// The loosest level: the four operators "&", "|", "<<" and ">>" rank equally and group from the
// left, so 1|2&4 is (1|2)&4 = 0, and 1<<2+1 is 1<<3 = 8.
double ExpressionParser::ParseBitwise()
{
    double value = ParseComparison();
    for (int op = CurrentOperator(); op >= 0 && op <= 3; op = CurrentOperator())
    {
        NextToken();
        value = EvalOperator(op, value, ParseComparison());
    }
    return value;
}

// Comparisons yield 1 or 0 and chain from the left: 3>2>1 becomes 1>1, which is 0.
double ExpressionParser::ParseComparison()
{
    double value = ParseSum();
    for (int op = CurrentOperator(); op >= 4 && op <= 9; op = CurrentOperator())
    {
        NextToken();
        value = EvalOperator(op, value, ParseSum());
    }
    return value;
}

double ExpressionParser::ParseSum()
{
    double value = ParseProduct();
    for (int op = CurrentOperator(); op == 10 || op == 11; op = CurrentOperator())
    {
        NextToken();
        value = EvalOperator(op, value, ParseProduct());
    }
    return value;
}

double ExpressionParser::ParseProduct()
{
    double value = ParsePower();
    for (int op = CurrentOperator(); op >= 12 && op <= 15; op = CurrentOperator())
    {
        NextToken();
        value = EvalOperator(op, value, ParsePower());
    }
    return value;
}

// Groups from the left, so 2^3^2 is 8^2 = 64. The sign belongs to the operand on either side: -2^2
// is 4 and 2^-1 is 0.5.
double ExpressionParser::ParsePower()
{
    double value = ParseUnary();
    while (CurrentOperator() == 16)
    {
        NextToken();
        value = EvalOperator(16, value, ParseUnary());
    }
    return value;
}

double ExpressionParser::ParseUnary()
{
    // Takes one minus sign only; a second one reaches ParsePrimary and raises code 7, so "--3" has
    // to be written "-(-3)".
    const bool negate = TokenIs("-");
    if (negate)
        NextToken();
    double value = 0;
    if (tokenKind_ == kFunction)
    {
        const std::string name = token_;
        NextToken();
        // NextToken marks a name as a function only when "(" follows, so this reads exactly the
        // parenthesized argument and a following operator stays outside it.
        const double argument = ParsePrimary();
        value = EvalFunction(name, argument);
    }
    else
        value = ParsePrimary();
    if (negate)
        value = -value; // before any "!": -3! is the factorial of -3
    while (TokenIs("!"))
    {
        value = EvalOperator(17, value, 0);
        NextToken();
    }
    return value;
}

double ExpressionParser::ParsePrimary()
{
    double value = 0;
    switch (tokenKind_)
    {
    case kNumber:
        // The value is taken before NextToken in this and the next case, because the call replaces
        // token_.
        value = NumberValue(token_);
        NextToken();
        return value;
    case kVariable:
        value = EvalVariable(token_);
        NextToken();
        return value;
    case kDelimiter:
        // The text ended where a value was due, as after "2+".
        if (token_.empty())
            throw Error(CurrentColumn(), 6);
        if (token_ != "(")
            throw Error(CurrentColumn(), 7);
        NextToken();
        // Starts again at the loosest level, so any expression may stand in parentheses, but no
        // assignment: there "=" compares.
        value = ParseBitwise();
        if (!TokenIs(")"))
            throw Error(CurrentColumn(), 3);
        NextToken();
        return value;
    default: // a function name cannot stand here: the unary level takes it
        throw Error(CurrentColumn(), 7);
    }
}

double ExpressionParser::Factorial(double x, int errorColumn)
{
    // Written so that NaN fails as well, since it compares unequal to itself.
    if (!(x == std::trunc(x)))
        throw Error(errorColumn, 400, "factorial");
    // Also keeps the loop below finite: for a huge x, subtracting 1 would no longer change k.
    if (x >= 171)
        return kInf; // 171! exceeds the largest double
    if (x == 0)
        return 1;
    // Multiplies downward from x: 5 gives 5*4*3*2 = 120, and 1 skips the loop.
    double product = x;
    for (double k = x - 1; k >= 2; k -= 1)
        product *= k;
    return product;
}

double ExpressionParser::EvalOperator(int code, double left, double right) const
{
    switch (code)
    {
    case 0:
    case 1:
    case 2:
    case 3:
    case 14:
    case 15:
        return IntegerOperator(code, left, right);
    case 4:
        // Compares the doubles exactly, without tolerance, so 0.1+0.2=0.3 yields 0.
        return left == right ? 1 : 0;
    case 5:
        return left == right ? 0 : 1; // 1 also when an operand is NaN
    case 6:
        return left < right ? 1 : 0;
    case 7:
        return left > right ? 1 : 0;
    case 8:
        return left <= right ? 1 : 0;
    case 9:
        return left >= right ? 1 : 0;
    case 10:
        return left + right;
    case 11:
        return left - right;
    case 12:
        return left * right;
    case 13:
        // Division by zero is no error here: floating-point rules give an infinity, or NaN for
        // 0/0.
        return left / right;
    case 16:
        return std::pow(left, right);
    case 17:
        return Factorial(left, -1);
    default:
        return kNaN;
    }
}

// The two constants are tested before the list, so a variable stored under the name PI or EULER is
// not seen by expressions.
double ExpressionParser::EvalVariable(std::string_view name) const
{
    if (SameName(name, "EULER"))
        return 2.718281828459045;
    if (SameName(name, "PI"))
        return 3.141592653589793;
    double value = 0;
    if (!variables_->Get(name, value))
        throw Error(CurrentColumn(), 103, name);
    return value;
}

double ExpressionParser::EvalFunction(std::string_view name, double argument) const
{
    struct Entry
    {
        std::string_view name;
        double (*f)(double);
    };
    // Names are matched without regard to case. LOG is the natural logarithm and angles are in
    // radians. An argument outside a function's domain gives NaN instead of an error, as in
    // SQRT(-1).
    static constexpr Entry kFunctions[] = {
        {"ABS", [](double x) { return std::fabs(x); }},
        {"EXP", [](double x) { return std::exp(x); }},
        {"SIGN", [](double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }},
        {"SQRT", [](double x) { return std::sqrt(x); }},
        {"LOG", [](double x) { return std::log(x); }},
        {"LOG10", [](double x) { return std::log10(x); }},
        {"SIN", [](double x) { return std::sin(x); }},
        {"COS", [](double x) { return std::cos(x); }},
        {"TAN", [](double x) { return std::tan(x); }},
        {"ASIN", [](double x) { return std::asin(x); }},
        {"ACOS", [](double x) { return std::acos(x); }},
        {"ATAN", [](double x) { return std::atan(x); }},
    };
    for (const Entry& e : kFunctions)
        if (SameName(name, e.name))
            return e.f(argument);
    // Kept out of the table because it can fail and needs a column for the error, which the
    // table's plain function pointers cannot pass.
    if (SameName(name, "FACTORIAL"))
        return Factorial(argument, CurrentColumn());
    throw Error(CurrentColumn(), 102, name);
}
