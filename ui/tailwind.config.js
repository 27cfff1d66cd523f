// Size classes of the window, chosen once: narrow (below sm), small, medium, large, wide.
// The toolbar window is at most 1180 logical pixels wide, so "wide" starts below that.
/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './{src,app,console,profile,lib}/**/*.{ts,tsx}'],
  theme: {
    screens: { sm: '560px', md: '760px', lg: '980px', xl: '1120px' },
    extend: {
      fontFamily: {
        mono: ['"Liberation Mono"', '"DejaVu Sans Mono"', 'ui-monospace', 'monospace'],
        display: ['Futura', '"Avenir Next"', '"Century Gothic"', '"Trebuchet MS"', 'sans-serif'],
      },
      colors: {
        copper: {
          300: '#e7a677',
          400: '#c98552',
          500: '#a9663a',
          600: '#7f4a29',
          700: '#5a341e',
          800: '#3b2214',
          900: '#24150c',
        },
        bezel: { 700: '#2f3236', 800: '#1e2023', 900: '#131416' },
        face: '#07090a',
        gold: '#d8b25a',
      },
    },
  },
  plugins: [],
};
