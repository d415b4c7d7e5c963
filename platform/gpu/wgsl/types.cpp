/*
 * Holds the type model of the WGSL subset and the tables behind its names. A type name is looked
 * up among plain names that are complete types, generic names that still need parameters, and
 * refused names with words for the error; built-in functions have a table of their own. Abstract
 * scalars can give way to another scalar: unify merges two types where an abstract side takes the
 * other's scalar, and concrete turns what stays abstract into i32 or f32. with_scalar is how the
 * scalar of a type, or of an array's element, is replaced.
 */
#include "platform/gpu/wgsl/types.hpp"

#include <array>

namespace platform::wgsl {

namespace {

// Pairs a source spelling with the complete Type it names; read only by lookup_plain_type.
struct PlainType {
    std::string_view name;
    Type type;
};

Type vec(Scalar s, uint8_t n) { return Type::vector_of(s, n); }
// The two numbers follow the name, mat2x3f being mat(2, 3); only f32 matrices are listed.
Type mat(uint8_t c, uint8_t r) { return Type::matrix_of(c, r); }

PlainType const plain_types[] = {
    { "bool", Type::scalar_of(Scalar::Bool) },
    { "i32", Type::scalar_of(Scalar::I32) },
    { "u32", Type::scalar_of(Scalar::U32) },
    { "f32", Type::scalar_of(Scalar::F32) },
    { "vec2f", vec(Scalar::F32, 2) },
    { "vec3f", vec(Scalar::F32, 3) },
    { "vec4f", vec(Scalar::F32, 4) },
    { "vec2i", vec(Scalar::I32, 2) },
    { "vec3i", vec(Scalar::I32, 3) },
    { "vec4i", vec(Scalar::I32, 4) },
    { "vec2u", vec(Scalar::U32, 2) },
    { "vec3u", vec(Scalar::U32, 3) },
    { "vec4u", vec(Scalar::U32, 4) },
    { "mat2x2f", mat(2, 2) },
    { "mat2x3f", mat(2, 3) },
    { "mat2x4f", mat(2, 4) },
    { "mat3x2f", mat(3, 2) },
    { "mat3x3f", mat(3, 3) },
    { "mat3x4f", mat(3, 4) },
    { "mat4x2f", mat(4, 2) },
    { "mat4x3f", mat(4, 3) },
    { "mat4x4f", mat(4, 4) },
    { "sampler", Type { .kind = TypeKind::Sampler } },
};

// The 13 must be kept equal to the number of entries, and more initializers fail to compile.
// Vector entries hold the component count and 0, matrix entries both numbers of the name, array
// neither; texture_2d is answered in lookup_generic_type instead.
constexpr std::array<GenericType, 13> generic_types = { {
    { "vec2", Generic::Vector, 2, 0 },
    { "vec3", Generic::Vector, 3, 0 },
    { "vec4", Generic::Vector, 4, 0 },
    { "mat2x2", Generic::Matrix, 2, 2 },
    { "mat2x3", Generic::Matrix, 2, 3 },
    { "mat2x4", Generic::Matrix, 2, 4 },
    { "mat3x2", Generic::Matrix, 3, 2 },
    { "mat3x3", Generic::Matrix, 3, 3 },
    { "mat3x4", Generic::Matrix, 3, 4 },
    { "mat4x2", Generic::Matrix, 4, 2 },
    { "mat4x3", Generic::Matrix, 4, 3 },
    { "mat4x4", Generic::Matrix, 4, 4 },
    { "array", Generic::Array, 0, 0 },
} };

struct RefusedType {
    std::string_view name;
    std::string_view what;
};

// Each name is paired with the words used to say what is not supported; other names beginning
// "texture_" fall to a catch-all in refused_type.
constexpr std::array refused_types = {
    RefusedType { "f16", "f16 values" },
    RefusedType { "vec2h", "f16 values" },
    RefusedType { "vec3h", "f16 values" },
    RefusedType { "vec4h", "f16 values" },
    RefusedType { "ptr", "pointers" },
    RefusedType { "atomic", "atomic values" },
    RefusedType { "sampler_comparison", "comparison samplers" },
    RefusedType { "texture_1d", "1D textures" },
    RefusedType { "texture_2d_array", "texture arrays" },
    RefusedType { "texture_3d", "3D textures" },
    RefusedType { "texture_cube", "cube textures" },
    RefusedType { "texture_cube_array", "cube texture arrays" },
    RefusedType { "texture_multisampled_2d", "multisampled textures" },
    RefusedType { "texture_depth_2d", "depth textures" },
    RefusedType { "texture_storage_2d", "storage textures" },
    RefusedType { "texture_external", "external textures" },
};

// Tables of the built-in functions the subset knows. Everything else is refused by name.
constexpr std::array builtins = {
    Builtin { "abs", "abs", 1, 1, BuiltinRule::Componentwise, Operands::Numeric },
    Builtin { "min", "min", 2, 2, BuiltinRule::Componentwise, Operands::Numeric },
    Builtin { "max", "max", 2, 2, BuiltinRule::Componentwise, Operands::Numeric },
    Builtin { "clamp", "clamp", 3, 3, BuiltinRule::Componentwise, Operands::Numeric },
    Builtin { "mix", "mix", 3, 3, BuiltinRule::Componentwise },
    Builtin { "step", "step", 2, 2, BuiltinRule::Componentwise },
    Builtin { "smoothstep", "smoothstep", 3, 3, BuiltinRule::Componentwise },
    Builtin { "floor", "floor", 1, 1, BuiltinRule::Componentwise },
    Builtin { "ceil", "ceil", 1, 1, BuiltinRule::Componentwise },
    Builtin { "round", "roundEven", 1, 1, BuiltinRule::Componentwise },
    Builtin { "trunc", "trunc", 1, 1, BuiltinRule::Componentwise },
    Builtin { "fract", "fract", 1, 1, BuiltinRule::Componentwise },
    Builtin { "sign", "sign", 1, 1, BuiltinRule::Componentwise, Operands::Signed },
    Builtin { "sqrt", "sqrt", 1, 1, BuiltinRule::Componentwise },
    Builtin { "inverseSqrt", "inversesqrt", 1, 1, BuiltinRule::Componentwise },
    Builtin { "pow", "pow", 2, 2, BuiltinRule::Componentwise },
    Builtin { "exp", "exp", 1, 1, BuiltinRule::Componentwise },
    Builtin { "log", "log", 1, 1, BuiltinRule::Componentwise },
    Builtin { "sin", "sin", 1, 1, BuiltinRule::Componentwise },
    Builtin { "cos", "cos", 1, 1, BuiltinRule::Componentwise },
    Builtin { "tan", "tan", 1, 1, BuiltinRule::Componentwise },
    Builtin { "atan2", "atan", 2, 2, BuiltinRule::Componentwise },
    Builtin { "normalize", "normalize", 1, 1, BuiltinRule::Componentwise },
    Builtin { "length", "length", 1, 1, BuiltinRule::Scalar },
    Builtin { "distance", "distance", 2, 2, BuiltinRule::Scalar },
    Builtin { "dot", "dot", 2, 2, BuiltinRule::Scalar },
    Builtin { "cross", "cross", 2, 2, BuiltinRule::Cross },
    Builtin { "any", "any", 1, 1, BuiltinRule::Bool, Operands::Bool },
    Builtin { "all", "all", 1, 1, BuiltinRule::Bool, Operands::Bool },
    Builtin { "select", "mix", 3, 3, BuiltinRule::Select },
    Builtin { "textureSample", "texture", 3, 3, BuiltinRule::TextureSample, Operands::Float, true, false },
    Builtin { "textureSampleLevel", "textureLod", 4, 4, BuiltinRule::TextureSampleLevel, Operands::Float,
        false, false },
    Builtin { "textureLoad", "texelFetch", 3, 3, BuiltinRule::TextureLoad, Operands::Float, false, false },
    Builtin { "textureDimensions", "textureSize", 1, 2, BuiltinRule::TextureDimensions, Operands::Float,
        false, false },
};

}

bool is_float(Scalar s) { return s == Scalar::F32 || s == Scalar::AbstractFloat; }
// Bool is neither float nor integer, so it unifies only with itself.
bool is_integer(Scalar s) { return s == Scalar::I32 || s == Scalar::U32 || s == Scalar::AbstractInt; }
bool is_abstract(Scalar s) { return s == Scalar::AbstractInt || s == Scalar::AbstractFloat; }

// Matrices compare by their two dimensions only, structs by index alone, and an array whose
// element pointer is null equals nothing, itself included.
bool Type::operator==(Type const& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case TypeKind::Void:
    case TypeKind::Texture2D:
    case TypeKind::Sampler:
        return true;
    case TypeKind::Scalar:
        return scalar == other.scalar;
    case TypeKind::Vector:
        return scalar == other.scalar && size == other.size;
    case TypeKind::Matrix:
        return size == other.size && rows == other.rows;
    case TypeKind::Array:
        return count == other.count && element && other.element && *element == *other.element;
    case TypeKind::Struct:
        return struct_index == other.struct_index;
    }
    return false;
}

bool Type::is_numeric_scalar_or_vector() const { return is_scalar_or_vector() && scalar != Scalar::Bool; }

// An array is abstract when its element is; matrices, structs, textures and samplers never are.
bool Type::is_abstract() const
{
    if (kind == TypeKind::Array)
        return element && element->is_abstract();
    return is_scalar_or_vector() && wgsl::is_abstract(scalar);
}

// The copy shares the original's element pointer, so an array gets a fresh element instead of
// altering one other Types may also hold; kinds other than arrays, scalars and vectors come back
// unchanged.
Type Type::with_scalar(Scalar s) const
{
    Type copy = *this;
    if (kind == TypeKind::Array && element)
        copy.element = std::make_shared<Type const>(element->with_scalar(s));
    else if (is_scalar_or_vector())
        copy.scalar = s;
    return copy;
}

// For an array of scalars or vectors the element's concrete scalar is pushed back down, e.g.
// array<abstract-int, 3> becomes array<i32, 3>; matrices, structs and concrete types come back as
// they are.
Type Type::concrete() const
{
    if (kind == TypeKind::Array && element)
        return with_scalar(element->concrete().scalar);
    if (!is_scalar_or_vector())
        return *this;
    if (scalar == Scalar::AbstractInt)
        return with_scalar(Scalar::I32);
    if (scalar == Scalar::AbstractFloat)
        return with_scalar(Scalar::F32);
    return *this;
}

// An abstract int gives way to any integer or float, so with f32 it gives f32 and with
// abstract-float it gives abstract-float. An abstract float gives way only to f32, so
// abstract-float with i32 fails, as do i32 with u32 and bool with any other scalar.
std::optional<Scalar> unify(Scalar a, Scalar b)
{
    if (a == b)
        return a;
    if (a == Scalar::AbstractInt && (is_integer(b) || is_float(b)))
        return b;
    if (b == Scalar::AbstractInt && (is_integer(a) || is_float(a)))
        return a;
    if (a == Scalar::AbstractFloat && b == Scalar::F32)
        return b;
    if (b == Scalar::AbstractFloat && a == Scalar::F32)
        return a;
    return std::nullopt;
}

// Kinds must match exactly, so a scalar never unifies with a vector. Arrays need equal counts and
// unifiable elements, scalars and vectors equal size and unifiable scalars, e.g.
// vec3<abstract-int> with vec3<u32> gives vec3<u32>; other kinds unify only with an equal type.
std::optional<Type> unify(Type const& a, Type const& b)
{
    if (a.kind != b.kind)
        return std::nullopt;
    if (a.kind == TypeKind::Array) {
        if (a.count != b.count || !a.element || !b.element)
            return std::nullopt;
        auto element = unify(*a.element, *b.element);
        if (!element)
            return std::nullopt;
        Type result = a;
        result.element = std::make_shared<Type const>(*element);
        return result;
    }
    if (a.is_scalar_or_vector()) {
        if (a.size != b.size)
            return std::nullopt;
        auto s = unify(a.scalar, b.scalar);
        if (!s)
            return std::nullopt;
        return a.with_scalar(*s);
    }
    if (a == b)
        return a;
    return std::nullopt;
}

// Builds the spelling used in messages: abstract scalars get names such as "abstract-int" that are
// not WGSL, and a struct index that is negative or past the end of struct_names gives "struct".
std::string wgsl_name(Type const& type, std::span<std::string const> struct_names)
{
    auto scalar = [](Scalar s) -> std::string {
        switch (s) {
        case Scalar::Bool:
            return "bool";
        case Scalar::I32:
            return "i32";
        case Scalar::U32:
            return "u32";
        case Scalar::F32:
            return "f32";
        case Scalar::AbstractInt:
            return "abstract-int";
        case Scalar::AbstractFloat:
            return "abstract-float";
        }
        return "?";
    };
    switch (type.kind) {
    case TypeKind::Void:
        return "void";
    case TypeKind::Scalar:
        return scalar(type.scalar);
    case TypeKind::Vector:
        return "vec" + std::to_string(type.size) + "<" + scalar(type.scalar) + ">";
    case TypeKind::Matrix:
        return "mat" + std::to_string(type.size) + "x" + std::to_string(type.rows) + "<f32>";
    case TypeKind::Array:
        return "array<" + (type.element ? wgsl_name(*type.element, struct_names) : std::string("?")) + ", "
            + std::to_string(type.count) + ">";
    case TypeKind::Struct:
        if (type.struct_index >= 0 && static_cast<std::size_t>(type.struct_index) < struct_names.size())
            return struct_names[static_cast<std::size_t>(type.struct_index)];
        return "struct";
    case TypeKind::Texture2D:
        return "texture_2d<f32>";
    case TypeKind::Sampler:
        return "sampler";
    }
    return "?";
}

std::optional<Type> lookup_plain_type(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    for (auto const& entry : plain_types)
        if (entry.name == name)
            return entry.type;
    return std::nullopt;
}

std::optional<GenericType> lookup_generic_type(std::string_view name)
{
    // texture_2d is kept out of generic_types and returned here with no numbers.
    if (name == "texture_2d")
        return GenericType { "texture_2d", Generic::Texture2D, 0, 0 };
    for (auto const& entry : generic_types)
        if (entry.name == name)
            return entry;
    return std::nullopt;
}

std::optional<std::string_view> refused_type(std::string_view name)
{
    for (auto const& entry : refused_types)
        if (entry.name == name)
            return entry.what;
    // texture_2d also matches this prefix, so a result here alone does not tell a supported
    // texture from a refused one.
    if (name.starts_with("texture_"))
        return "this kind of texture";
    return std::nullopt;
}

// The pointer refers into a static table and stays valid for the whole program; nullptr means the
// name is not in the table.
Builtin const* lookup_builtin(std::string_view name)
{
    for (auto const& entry : builtins)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

}
