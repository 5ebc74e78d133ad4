"use strict";
const greeting = "Hallo 🎵 – café";
window.testPageGreeting = greeting;
