#pragma once

// Types of the accepted WGSL subset, their GLSL spelling, and the built-in function table.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::wgsl {

enum class Scalar : uint8_t { Bool, I32, U32, F32, AbstractInt, AbstractFloat };

enum class TypeKind : uint8_t { Void, Scalar, Vector, Matrix, Array, Struct, Texture2D, Sampler };

struct Type {
    TypeKind kind = TypeKind::Void;
    Scalar scalar = Scalar::F32;
    uint8_t size = 0; // vector components, or matrix columns
    uint8_t rows = 0; // matrix rows
    uint32_t count = 0; // array elements
    int struct_index = -1;
    std::shared_ptr<const Type> element; // arrays

    static Type scalar_of(Scalar s) { return Type { .kind = TypeKind::Scalar, .scalar = s }; }
    static Type vector_of(Scalar s, uint8_t n)
    {
        return Type { .kind = TypeKind::Vector, .scalar = s, .size = n };
    }
    static Type matrix_of(uint8_t columns, uint8_t rows)
    {
        return Type { .kind = TypeKind::Matrix, .scalar = Scalar::F32, .size = columns, .rows = rows };
    }

    bool operator==(Type const& other) const;

    bool is_numeric_scalar_or_vector() const;
    bool is_scalar_or_vector() const { return kind == TypeKind::Scalar || kind == TypeKind::Vector; }
    bool is_abstract() const;
    // The type with abstract scalars made concrete (AbstractInt -> i32, AbstractFloat -> f32).
    Type concrete() const;
    // Same shape with another scalar.
    Type with_scalar(Scalar s) const;
};

bool is_float(Scalar s);
bool is_integer(Scalar s);
bool is_abstract(Scalar s);

// The scalar both sides convert to, if any (an abstract literal takes the other side's type).
std::optional<Scalar> unify(Scalar a, Scalar b);

// A type that can be constructed from the given shapes when abstract scalars are unified.
std::optional<Type> unify(Type const& a, Type const& b);

// WGSL spelling, for messages.
std::string wgsl_name(Type const& type, std::span<std::string const> struct_names);

// Plain type names and aliases: f32, vec2f, mat4x4f, sampler, ...
std::optional<Type> lookup_plain_type(std::string_view name);

// Generic type names that take template parameters: vec3, mat2x2, array, texture_2d.
enum class Generic : uint8_t { Vector, Matrix, Array, Texture2D };
struct GenericType {
    std::string_view name;
    Generic kind;
    uint8_t size = 0;
    uint8_t rows = 0;
};
std::optional<GenericType> lookup_generic_type(std::string_view name);

// Names of the language that the subset refuses, with what they are, for a clear message.
std::optional<std::string_view> refused_type(std::string_view name);

// Built-in functions.
enum class BuiltinRule : uint8_t {
    Componentwise, // result has the type of the arguments, which agree
    Scalar, // result is the element scalar of the first argument
    Bool, // any, all
    Cross,
    Select,
    TextureSample,
    TextureSampleLevel,
    TextureLoad,
    TextureDimensions,
};

enum class Operands : uint8_t { Float, Numeric, Signed, Bool };

struct Builtin {
    std::string_view name;
    std::string_view glsl;
    uint8_t min_args;
    uint8_t max_args;
    BuiltinRule rule;
    Operands operands = Operands::Float;
    bool fragment_only = false;
    bool constant = true; // may appear in a constant expression
};

Builtin const* lookup_builtin(std::string_view name);

}
