#pragma once
// ExpressionParser: evaluates one arithmetic expression at a time, given as text, against a list
// of named double variables (VariableList). Silting-up method 3 uses it for the crust formulas
// the user writes in the control file.
//
// The language, from the lowest precedence to the highest (binary levels left-associative):
//   0 assignment, only as the whole expression: name = expression
//   1 bitwise     &  |  <<  >>          (operands truncated to 32-bit integers)
//   2 comparison  =  <>  <  >  <=  >=    (1 or 0)
//   3 sum         +  -
//   4 product     *  /  %  ||           (% remainder, || exclusive or, of truncated operands)
//   5 power       ^                     (2^3^2 is 64)
//   6 unary       an optional leading -, a function call or a primary, then any number of !
//   7 primary     ( expression ), a number, a variable
// Functions ABS EXP SIGN SQRT LOG LOG10 SIN COS TAN ASIN ACOS ATAN FACTORIAL; constants PI and
// EULER; names in any letter case (ASCII upper-casing).
//
// The evaluator never reaches undefined behaviour: the integer operators give NaN for an operand
// that is NaN, infinite or outside the 32-bit range, % by 0 gives NaN, -2147483648 % -1 gives 0,
// a shift count is taken modulo 32 into 0..31, and the factorial of 171 and above is +inf at
// once. Numbers are read and written independent of the locale. Texts are never cut: a name,
// token or message of any length stays whole; only an expression of more than kMaxExpression
// characters is refused (error 200).
//
// Concurrency: a parser and its variable list belong to one thread at a time; the evaluator has
// no shared state. After the first evaluations of a parser, evaluating texts of at most 15
// characters per token allocates nothing (the parser reuses its buffers).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Named double variables; names compare after ASCII upper-casing, the record keeps the letter
// case of the last Set.
class VariableList
{
  public:
    // Replaces the value and name of the record with that name, or appends a record. Always true.
    bool Set(std::string_view name, double value);
    // True and the value, or false with value untouched.
    bool Get(std::string_view name, double& value) const;
    void Clear() { records_.clear(); }
    bool Exists(std::string_view name) const { return IndexOf(name) >= 0; }
    // False when absent; otherwise the last record takes the removed record's place.
    bool Remove(std::string_view name);
    // False for an index outside 0..Count()-1.
    bool GetByIndex(int index, double& value) const;
    // The record's position from 0, or -1.
    int IndexOf(std::string_view name) const;
    int Count() const { return static_cast<int>(records_.size()); }
    // Name of record index (0..Count()-1), as last set.
    const std::string& NameAt(int index) const
    {
        return records_[static_cast<std::size_t>(index)].name;
    }

  private:
    struct Variable
    {
        std::string name;
        double value = 0;
    };
    std::vector<Variable> records_;
};

class ExpressionParser
{
  public:
    // Longest expression text evaluated, in characters.
    static constexpr std::size_t kMaxExpression = 255;

    // Token kinds.
    enum Kind
    {
        kNone = -1,
        kDelimiter = 0,
        kNumber = 1,
        kVariable = 2,
        kFunction = 3,
        kUnknown = 4
    };

    // The evaluator's one exception type; it never leaves Evaluate.
    struct Error
    {
        int column = 0;
        int code = 0;
        std::string message; // ErrorText(code) followed by the argument text

        Error(int col, int errorCode);
        Error(int col, int errorCode, std::string_view text);
        Error(int col, int errorCode, double number); // the number as %g writes it
    };
    // The text of an error code ("Unknown error" for any code without one).
    static const char* ErrorText(int code);
    // Code 0..17 of an operator token (whole-token match), -1 for anything else.
    static int OperatorCode(std::string_view token);

    // Binds variables (borrowed; it must outlive the parser), or makes an empty list.
    explicit ExpressionParser(VariableList* variables = nullptr);

    // "Ans = <value>" (six significant digits) after setting the variable "Ans", or
    // "Error: <message> (col <column>)". Raises nothing. The text stays valid until the next
    // call.
    const std::string& Evaluate(std::string_view text);

    VariableList& Variables() { return *variables_; }
    // 1-based column of the current token; the text's length + 1 at its end.
    int CurrentColumn() const { return static_cast<int>(tokenStart_) + 1; }
    double Ans() const { return ans_; }

    // Result of binary operator code (0..16) on left and right, or of ! (17) on left.
    double EvalOperator(int code, double left, double right) const;
    // Value of a constant or variable; error 103 when unknown.
    double EvalVariable(std::string_view name) const;
    // Value of a function; error 102 when unknown, 400 for FACTORIAL of no whole number.
    double EvalFunction(std::string_view name, double argument) const;
    // x! : x x (x - 1) x ... x 2 for a whole x, 1 for 0, +inf for x >= 171; errorColumn with
    // error 400 when x is no whole number (NaN included).
    static double Factorial(double x, int errorColumn);

  private:
    void NextToken();
    double ParseBitwise();
    double ParseComparison();
    double ParseSum();
    double ParseProduct();
    double ParsePower();
    double ParseUnary();
    double ParsePrimary();
    // The whole text: assignment or level 1, then the check that nothing remains.
    double ParseTop();
    // The operator code of the current token when it is a delimiter, else -1.
    int CurrentOperator() const;
    bool TokenIs(std::string_view text) const { return tokenKind_ == kDelimiter && token_ == text; }

    std::string expression_;
    std::size_t position_ = 0;   // next character to read
    std::size_t tokenStart_ = 0; // 0-based start of the current token
    std::string token_;
    int tokenKind_ = kNone;
    int tokenOperator_ = -1; // OperatorCode of the current token when a delimiter, else -1
    double ans_ = 0;
    std::string resultText_;
    std::unique_ptr<VariableList> ownList_; // when the creator gave none
    VariableList* variables_ = nullptr;
};
