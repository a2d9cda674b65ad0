// Roboto served by the service itself: the dashboard never loads a font from
// outside. Stands in for the remote font loader the paper typography imports.
const FACES = [
  ['Light', 300],
  ['Regular', 400],
  ['Medium', 500],
  ['Bold', 700],
];

const style = document.createElement('style');
style.textContent = FACES.map(([name, weight]) => `
@font-face {
  font-family: "Roboto";
  src: url("fonts/Roboto-${name}.ttf") format("truetype");
  font-weight: ${weight};
  font-style: normal;
  font-display: swap;
}`).join('\n');
document.head.appendChild(style);
