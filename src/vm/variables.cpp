/*
 * Owns the storage of the numbered variables held in the engine's VM table. Creation goes through
 * createStorage, which measures the dimensions with countOf and fills the vector of the type. Only
 * after that does it set the type and elementCount, so a failed allocation leaves the record as it
 * was. Reads and stores look up the record by number and check the index with validElement, which
 * compares it against both elementCount and the size of the vector in use. Arithmetic assignment
 * goes through integerOperator and floatOperator, which use the wrapping helpers from arithmetic.
 */
#include "vm/variables.h"

#include "core/engine.h"
#include "vm/arithmetic.h"

#include <new>

namespace kv {

VariableRecord* variableAt(uint32_t number)
{
    auto& v = engine().vm.variables.variables;
    // Any number inside the table gives its record, system value numbers included.
    return number < v.size() ? &v[number] : nullptr;
}

namespace {

// The product of a record's dimensions, without overflow.
int64_t countOf(const VariableRecord& r, int& error)
{
    error = 0;
    int64_t count = 1;
    // A record with no dimensions counts as one element. The k < maxDimensions test stops a
    // dimensionCount above 8 from reading past the array.
    for (size_t k = 0; k < r.dimensionCount && k < maxDimensions; ++k) {
        if (r.dimensions[k] <= 0) {
            error = 101110;
            return 0;
        }
        count *= r.dimensions[k];
        // Checking after each multiply keeps count at most 4,000,000 × (2^31 − 1), so int64 never
        // overflows; dimensions 3000 and 3000 give 9,000,000 and stop at the second dimension with
        // 101100.
        if (count > maxElementCount) {
            error = 101100;
            return 0;
        }
    }
    return count;
}

template <typename Fill>
int createStorage(uint32_t number, uint8_t type, Fill fill)
{
    VariableRecord* r = variableAt(number);
    if (!r) {
        reportError(900070, 1);
        return -1;
    }
    int error;
    int64_t count = countOf(*r, error);
    // 101100 takes the limit as an extra argument of the report.
    if (error == 101100) reportError(101100, 1, maxElementCount);
    if (error == 101110) reportError(101110, 1);
    if (error) return -1;
    // fill may throw bad_alloc from the vector, or on purpose from the text limit; both report
    // 100010.
    try {
        fill(*r, static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        reportError(100010, 1);
        return -1;
    }
    // Type and count are set only after the fill succeeds, so they always describe the vector that
    // was just filled.
    r->type = type;
    r->elementCount = count;
    return 0;
}

void typeMismatch() { reportError(101140, 1); }

}  // namespace

// Gives the same count as createStorage but leaves the storage vectors alone; validElement still
// rejects any index past the vector in use.
int computeElementCount(uint32_t number)
{
    VariableRecord* r = variableAt(number);
    if (!r) return -1;
    int error;
    int64_t count = countOf(*r, error);
    if (error == 101100) reportError(101100, 1, maxElementCount);
    if (error == 101110) reportError(101110, 1);
    if (error) return -1;
    r->elementCount = count;
    return 0;
}

int createIntegerStorage(uint32_t number, int64_t value)
{
    return createStorage(number, TypeInteger, [&](VariableRecord& r, size_t n) { r.integers.assign(n, value); });
}

int createFloatStorage(uint32_t number, double value)
{
    return createStorage(number, TypeFloat, [&](VariableRecord& r, size_t n) { r.floats.assign(n, value); });
}

int createTextStorage(uint32_t number, std::string_view value)
{
    return createStorage(number, TypeText, [&](VariableRecord& r, size_t n) {
        // Every element gets its own copy of the first text: the element
        // limit alone would let a long text on a large array ask for
        // gigabytes, which is answered as memory that is short.
        if (value.size() > maxTextStorageBytes / n) throw std::bad_alloc();
        r.texts.assign(n, std::string(value));
    });
}

// For example, dimensions {3, 4} and indices {2, 1} give 2 × 4 + 1 = 9.
int64_t elementIndex(uint32_t number, std::span<const int64_t> indices)
{
    const VariableRecord* r = variableAt(number);
    if (!r || indices.size() != r->dimensionCount) return -1;
    int64_t index = 0;
    for (size_t k = 0; k < indices.size(); ++k) {
        if (indices[k] < 0 || indices[k] >= r->dimensions[k]) return -1;
        index = index * r->dimensions[k] + indices[k];
    }
    return index;
}

bool validElement(uint32_t number, int64_t index)
{
    const VariableRecord* r = variableAt(number);
    return r && validElement(*r, index);
}

int storeInteger(uint32_t number, int64_t index, int64_t value)
{
    VariableRecord* r = variableAt(number);
    // An integer stored into a float variable is converted; a text variable reports 101140.
    if (!validElement(number, index)) return -1;
    auto i = static_cast<size_t>(index);
    if (r->type == TypeInteger) r->integers[i] = value;
    else if (r->type == TypeFloat) r->floats[i] = static_cast<double>(value);
    else {
        typeMismatch();
        return -1;
    }
    return 0;
}

int storeFloat(uint32_t number, int64_t index, double value)
{
    VariableRecord* r = variableAt(number);
    if (!validElement(number, index)) return -1;
    auto i = static_cast<size_t>(index);
    // A float stored into an integer variable goes through truncateToInteger.
    if (r->type == TypeInteger) r->integers[i] = truncateToInteger(value);
    else if (r->type == TypeFloat) r->floats[i] = value;
    else {
        typeMismatch();
        return -1;
    }
    return 0;
}

int storeTextCounted(uint32_t number, int64_t index, const char* bytes, size_t length)
{
    VariableRecord* r = variableAt(number);
    if (!validElement(number, index)) return -1;
    if (r->type != TypeText) {
        typeMismatch();
        return -1;
    }
    // assign copies exactly length bytes, so embedded NUL bytes stay, unlike with storeText.
    r->texts[static_cast<size_t>(index)].assign(bytes, length);
    return 0;
}

int storeText(uint32_t number, int64_t index, std::string_view text)
{
    // A text ends at its first NUL, as the engine's texts do.
    return storeTextCounted(number, index, text.data(), std::min(text.size(), text.find('\0')));
}

const std::string* readText(uint32_t number, int64_t index)
{
    const VariableRecord* r = variableAt(number);
    if (!validElement(number, index) || r->type != TypeText) return nullptr;
    // The pointer points into the record's vector and is only good until its texts change.
    return &r->texts[static_cast<size_t>(index)];
}

int resizeArray(uint32_t number, int64_t newCount)
{
    VariableRecord* r = variableAt(number);
    // A null record or a record of more than one dimension returns -1 without a report.
    if (!r || r->dimensionCount != 1) return -1;
    // A count of 0 or less is the utility command's to tell the user.
    if (newCount <= 0) return -1;
    if (newCount > maxElementCount) {
        reportError(101100, 1, maxElementCount);
        return -1;
    }
    try {
        auto n = static_cast<size_t>(newCount);
        // resize keeps the existing elements and pads with 0, 0.0 or an empty text; shrinking
        // drops the tail.
        if (r->type == TypeInteger) r->integers.resize(n, 0);
        if (r->type == TypeFloat) r->floats.resize(n, 0.0);
        if (r->type == TypeText) r->texts.resize(n);
    } catch (const std::bad_alloc&) {
        reportError(100010, 1);
        return -1;
    }
    // newCount is at most 4,000,000 here, so it fits int32.
    r->dimensions[0] = static_cast<int32_t>(newCount);
    r->elementCount = newCount;
    return 0;
}

void applyIntegerOperator(uint8_t op, uint32_t number, int64_t index, int64_t operand)
{
    VariableRecord* r = variableAt(number);
    // A type mismatch or an invalid index makes both apply functions do nothing, without a report.
    if (r && r->type == TypeInteger && validElement(*r, index))
        integerOperator(op, r->integers[static_cast<size_t>(index)], operand);
}

void applyFloatOperator(uint8_t op, uint32_t number, int64_t index, double operand)
{
    VariableRecord* r = variableAt(number);
    if (r && r->type == TypeFloat && validElement(*r, index))
        floatOperator(op, r->floats[static_cast<size_t>(index)], operand);
}

void integerOperator(uint8_t op, int64_t& v, int64_t operand)
{
    switch (op) {
    case 0: v = operand; break;
    case 1: v = wrapAdd(v, operand); break;
    case 2: v = wrapSub(v, operand); break;
    case 3: v = wrapMul(v, operand); break;
    // Division and remainder by 0 leave v unchanged.
    case 4: if (operand != 0) v = wrapDiv(v, operand); break;
    case 5: if (operand != 0) v = wrapRem(v, operand); break;
    case 6: v &= operand; break;
    case 7: v |= operand; break;
    case 8: v ^= operand; break;
    default: break;
    }
}

void floatOperator(uint8_t op, double& v, double operand)
{
    // Both values are truncated first for the remainder and bitwise cases; 6.0 and 3.0 under op 6
    // give 6 & 3 = 2.0.
    int64_t a = truncateToInteger(v), b = truncateToInteger(operand);
    switch (op) {
    case 0: v = operand; break;
    case 1: v += operand; break;
    case 2: v -= operand; break;
    case 3: v *= operand; break;
    // Division by 0.0 is skipped as well, so it never yields an infinity.
    case 4: if (operand != 0.0) v /= operand; break;
    // The remainder works on the truncated integers; an operand that
    // truncates to 0 leaves the element as it was.
    case 5: if (b != 0) v = static_cast<double>(wrapRem(a, b)); break;
    case 6: v = static_cast<double>(a & b); break;
    case 7: v = static_cast<double>(a | b); break;
    case 8: v = static_cast<double>(a ^ b); break;
    default: break;
    }
}

}  // namespace kv
