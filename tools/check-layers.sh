#!/usr/bin/env bash
# Checks that the program's libraries are layered: a source file includes headers of its own
# folder and of the folders below it, never of one above. The folders, from the ground up:
layers=(core platform recognition translation transcript pipeline settings windows app)
# A header is found by its name (the folders are on the include path); generated headers (ui_*.h)
# and Qt's are not in these folders and are passed over.
#
#   tools/check-layers.sh      prints every include and every library link that reaches up, and
#                              fails if there is one
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A layer_of_folder
for i in "${!layers[@]}"; do
    layer_of_folder[${layers[$i]}]=$i
done

# Where each header lives: its name -> the index of its layer.
declare -A header_layer
declare -A header_path
for folder in "${layers[@]}"; do
    while IFS= read -r path; do
        name=${path##*/}
        if [ -n "${header_path[$name]:-}" ]; then
            echo "two headers named $name: ${header_path[$name]} and $path" >&2
            exit 1
        fi
        header_layer[$name]=${layer_of_folder[$folder]}
        header_path[$name]=$path
    done < <(find "$folder" -name '*.h' | sort)
done

faults=0
for folder in "${layers[@]}"; do
    own=${layer_of_folder[$folder]}
    while IFS= read -r file; do
        while IFS= read -r line; do
            name=${line#*\"}
            name=${name%%\"*}
            name=${name##*/}
            target=${header_layer[$name]:-}
            [ -z "$target" ] && continue
            if [ "$target" -gt "$own" ]; then
                echo "$file includes ${header_path[$name]}: $folder/ is below ${layers[$target]}/"
                faults=$((faults + 1))
            fi
        done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    done < <(find "$folder" \( -name '*.cpp' -o -name '*.h' \) | sort)
done

# The libraries each folder builds link only libraries of their own layer or below.
declare -A library_layer=(
    [talvik_core]=core [talvik_platform]=platform [talvik_platform_audio]=platform
    [talvik_recognition]=recognition [talvik_translation]=translation
    [talvik_transcript]=transcript [talvik_pipeline]=pipeline [talvik_settings]=settings
    [talvik_windows]=windows [talvik_app]=app)
for folder in "${layers[@]}"; do
    own=${layer_of_folder[$folder]}
    for library in $(grep -oE '\btalvik_[a-z_]+' "$folder/CMakeLists.txt" | sort -u); do
        target_folder=${library_layer[$library]:-}
        [ -z "$target_folder" ] && continue
        if [ "${layer_of_folder[$target_folder]}" -gt "$own" ]; then
            echo "$folder/CMakeLists.txt links $library: $folder/ is below $target_folder/"
            faults=$((faults + 1))
        fi
    done
done

if [ "$faults" -gt 0 ]; then
    echo "$faults include(s) or link(s) reach a layer above their own" >&2
    exit 1
fi
echo "layers: every include and link stays in its own layer or below (${layers[*]})"
